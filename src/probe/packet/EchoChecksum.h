// The Internet checksum of an echo request as it leaves this host, worked out
// in two steps: the sum of the ICMP message at the send, and, for ICMPv6, the
// pseudo-header (which holds the source address the route picked) once an
// error about it comes back. An error's quote must carry this checksum: it
// covers the payload's cookie even where only 8 bytes of it are quoted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "probe/address/IpAddress.h"

namespace quarnel {

// The ones' complement sum of `bytes` as 16-bit big-endian words (an odd last
// byte padded with zero), added to `sum`: folded to 17 bits at most, so that
// a caller may add more (a pseudo-header) before FinishChecksum, and 0 only
// where every byte and `sum` were.
std::uint32_t OnesComplementSum(std::span<const std::byte> bytes, std::uint32_t sum = 0);

// The checksum field that a sum gives: folded to 16 bits and complemented.
std::uint16_t FinishChecksum(std::uint32_t sum);

// The checksum of an upper-layer message of `length` bytes whose own bytes
// (checksum field zero) sum to `message_sum`, over the pseudo-header of
// either family that `protocol` (6 TCP, 17 UDP, 58 ICMPv6) names.
std::uint16_t PseudoHeaderChecksum(const IpAddress& source, const IpAddress& destination,
                                   std::uint8_t protocol, std::size_t length,
                                   std::uint32_t message_sum);

// The ICMPv6 checksum of a message of `icmp_length` bytes whose own bytes
// (checksum field zero) sum to `icmp_sum`, sent from `source` to `destination`.
std::uint16_t Icmp6Checksum(const IpAddress& source, const IpAddress& destination,
                            std::size_t icmp_length, std::uint32_t icmp_sum);

}  // namespace quarnel
