// The sizes of one echo in each family, in one place: the IP and ICMP headers
// in front of its payload, the largest payload and datagram, and the smallest
// MTU that a link of the family may have.
#pragma once

#include <cstddef>
#include <cstdint>

#include "probe/address/IpAddress.h"
#include "probe/packet/Icmp6Packet.h"
#include "probe/packet/IcmpPacket.h"

namespace quarnel {

constexpr std::size_t IpHeaderBytes(AddressFamily family) {
  return family == AddressFamily::kIPv4 ? kMinIpHeaderSize : kIp6HeaderSize;
}

// The IP and ICMP header bytes that an echo of `family` adds to its payload:
// 28 for IPv4, 48 for IPv6. An ICMP error's own headers are as long.
constexpr std::uint32_t EchoHeaderBytes(AddressFamily family) {
  return static_cast<std::uint32_t>(IpHeaderBytes(family) + (family == AddressFamily::kIPv4
                                                                 ? kIcmpHeaderSize
                                                                 : kIcmp6HeaderSize));
}

// The largest datagram of the family, jumbograms aside: IPv4's total length
// counts its header; IPv6's payload length leaves its own header out.
constexpr std::uint32_t LargestEchoDatagram(AddressFamily family) {
  return family == AddressFamily::kIPv4 ? 65535
                                        : 65535 + static_cast<std::uint32_t>(kIp6HeaderSize);
}

// The largest payload one echo of the family can carry.
constexpr std::size_t MaxEchoPayload(AddressFamily family) {
  return LargestEchoDatagram(family) - EchoHeaderBytes(family);
}
inline constexpr std::size_t kMaxEchoPayload = MaxEchoPayload(AddressFamily::kIPv4);
inline constexpr std::size_t kMaxEcho6Payload = MaxEchoPayload(AddressFamily::kIPv6);
// The refusal text of rules/StatusDescription.cpp names the IPv4 figure.
static_assert(kMaxEchoPayload == 65507 && kMaxEcho6Payload == 65527);

// The smallest MTU a link may have: 68 bytes for IPv4 (RFC 791), 1280 for
// IPv6 (RFC 8200).
constexpr std::uint32_t SmallestLinkMtu(AddressFamily family) {
  return family == AddressFamily::kIPv4 ? 68 : 1280;
}

}  // namespace quarnel
