// ICMPv6 echo requests as bytes, and what a received ICMPv6 message says about
// the echo that we sent. Pure functions over bytes: they read nothing but
// their input.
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
#include <vector>

#include "probe/IcmpPacket.h"

namespace quarnel {

inline constexpr std::size_t kIcmp6HeaderSize = 8;
inline constexpr std::size_t kIp6HeaderSize = 40;

// An IPv6 address as 16 bytes in network order.
using Ip6Bytes = std::array<std::uint8_t, 16>;

// The echo request in flight, as the matching needs it.
struct SentEcho6 {
  Ip6Bytes destination{};
  std::uint16_t identifier = 0;  // host byte order
  std::uint16_t sequence = 0;    // host byte order
  // The first bytes of the payload as sent, which a reply must echo and a
  // quote must carry; empty when the payload is not checked. A view: the
  // bytes must outlive the echo.
  std::span<const std::byte> cookie;
};

// ICMPv6 header (type 128, checksum zero for the kernel to fill in) followed
// by the payload.
std::vector<std::byte> BuildEcho6Request(std::uint16_t identifier, std::uint16_t sequence,
                                         std::span<const std::byte> payload);

struct ParsedIcmp6 {
  PacketVerdict verdict = PacketVerdict::kIgnore;
  std::int32_t status = 0;  // for kError
  // The message's type and code, for kReply and kError.
  std::uint8_t type = 0;
  std::uint8_t code = 0;
  // kError: the 32 bits after the checksum: the MTU of a Packet Too Big,
  // the pointer of a Parameter Problem, unused (zero) otherwise.
  std::uint32_t info = 0;
  // The echoed data of a reply, as an offset and length within the message.
  std::size_t data_offset = 0;
  std::size_t data_size = 0;
};

// Judges one received ICMPv6 message from `source` against the echo we sent.
// A reply is ours when it comes from the destination with our identifier,
// sequence and cookie; an error when the packet it quotes (IPv6 header,
// extension headers, ICMPv6 header) is our request. Truncated or malformed
// messages and everything about others' traffic are kIgnore.
ParsedIcmp6 ParseIcmp6Message(std::span<const std::byte> message, const Ip6Bytes& source,
                              const SentEcho6& sent);

// Whether an ICMPv6 message quoted in an error (starting at its ICMPv6
// header) is our request, cookie included where one is given.
bool QuotesOurEcho6Request(std::span<const std::byte> quoted_icmp6, const SentEcho6& sent);

}  // namespace quarnel
