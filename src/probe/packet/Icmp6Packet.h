// The sizes of an ICMPv6 echo and its IPv6 header.
//
// Ping sockets and raw ICMPv6 sockets alike hand over the ICMPv6 message
// without the IPv6 header, and name its source in the address of recvfrom.
// The kernel fills in the ICMPv6 checksum of what we send on both kinds (it
// covers a pseudo-header with our source address, which only the kernel
// knows) and drops received messages whose checksum is wrong, so neither
// side is computed here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quarnel {

inline constexpr std::size_t kIcmp6HeaderSize = 8;
inline constexpr std::size_t kIp6HeaderSize = 40;

// An IPv6 address as 16 bytes in network order.
using Ip6Bytes = std::array<std::uint8_t, 16>;

}  // namespace quarnel
