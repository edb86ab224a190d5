// The sizes of one echo in each family, in one place: the IP and ICMP headers
// in front of its payload, the largest payload and datagram, and the smallest
// MTU that a link of the family may have.
#pragma once

#include <cstddef>
#include <cstdint>

#include "probe/Icmp6Packet.h"
#include "probe/IcmpPacket.h"
#include "probe/IpAddress.h"
#include "rules/IcmpStatusCodes.h"

namespace quarnel {

constexpr std::size_t IpHeaderBytes(AddressFamily family) {
  return family == AddressFamily::kIPv4 ? kMinIpHeaderSize : kIp6HeaderSize;
}

// The IP and ICMP header bytes that an echo of `family` adds to its payload:
// 28 for IPv4, 48 for IPv6.
constexpr std::int32_t EchoHeaderBytes(AddressFamily family) {
  return family == AddressFamily::kIPv4 ? kEchoHeaderBytes : kEcho6HeaderBytes;
}
static_assert(EchoHeaderBytes(AddressFamily::kIPv4) ==
              static_cast<std::int32_t>(kMinIpHeaderSize + kIcmpHeaderSize));
static_assert(EchoHeaderBytes(AddressFamily::kIPv6) ==
              static_cast<std::int32_t>(kIp6HeaderSize + kIcmp6HeaderSize));

// The largest payload one echo of the family can carry.
constexpr std::size_t MaxEchoPayload(AddressFamily family) {
  return family == AddressFamily::kIPv4 ? kMaxEchoPayload : kMaxEcho6Payload;
}

// The largest datagram of the family: IPv6's length field leaves its own
// header out.
constexpr std::uint32_t LargestEchoDatagram(AddressFamily family) {
  return family == AddressFamily::kIPv4 ? 65535 : 65535 + kIp6HeaderSize;
}
static_assert(MaxEchoPayload(AddressFamily::kIPv4) + kEchoHeaderBytes ==
              LargestEchoDatagram(AddressFamily::kIPv4));
static_assert(MaxEchoPayload(AddressFamily::kIPv6) + kEcho6HeaderBytes ==
              LargestEchoDatagram(AddressFamily::kIPv6));

// The smallest MTU a link may have: 68 bytes for IPv4 (RFC 791), 1280 for
// IPv6 (RFC 8200).
constexpr std::uint32_t SmallestLinkMtu(AddressFamily family) {
  return family == AddressFamily::kIPv4 ? 68 : 1280;
}

}  // namespace quarnel
