// The bytes of an ICMP echo: its header sizes, the cookie that our payloads
// start with, the checksum, and the one writer of an echo request's header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quarnel {

inline constexpr std::size_t kIcmpHeaderSize = 8;
inline constexpr std::size_t kMinIpHeaderSize = 20;

// Bytes of the per-process cookie at the start of an echo's payload. A reply
// is ours by identifier, sequence number and this cookie, from whatever
// address it comes: a router or NAT may rewrite the replier's address, and a
// stranger's echo that happens to reuse our numbers is still told apart.
inline constexpr std::size_t kCookieSize = 8;
using EchoCookie = std::array<std::byte, kCookieSize>;

// RFC 1071 checksum of bytes, ready to be stored in network byte order.
std::uint16_t InternetChecksum(std::span<const std::byte> bytes);

// The one place an echo request's header is written: type (ICMP or ICMPv6
// echo request), code, a zero checksum, identifier and sequence number.
void WriteEchoRequestHeader(std::span<std::byte, kIcmpHeaderSize> header, bool icmp6,
                            std::uint16_t identifier, std::uint16_t sequence);
// Stores a checksum in an ICMP message's header.
void WriteChecksum(std::span<std::byte> message, std::uint16_t checksum);

// What a socket hands over: a raw socket gives the IP header too, a ping
// (datagram) socket only the ICMP message.
enum class PacketFraming { kIpHeader, kIcmpOnly };

}  // namespace quarnel
