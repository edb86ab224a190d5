// What one received ICMP or ICMPv6 message says about an echo, before it is matched to
// any probe: the pure reading of the bytes that a socket handed over, for an
// engine with many echoes in flight at once. Reads nothing but its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "probe/packet/IcmpPacket.h"

namespace quarnel {

enum class ReceivedIcmpKind : std::uint8_t {
  kOther,      // not about an echo request: someone else's traffic, or malformed
  kEchoReply,  // an echo reply: identifier, sequence and echo_data are its own
  kError,      // an ICMP error that quotes an echo request: identifier,
               // sequence and echo_data are the quoted request's
};

struct ReceivedIcmp {
  ReceivedIcmpKind kind = ReceivedIcmpKind::kOther;
  std::uint8_t type = 0;
  std::uint8_t code = 0;
  std::uint16_t identifier = 0;
  std::uint16_t sequence = 0;
  // Within the input: the reply's data, or as much of the quoted request's
  // payload as the error carried.
  std::span<const std::byte> echo_data;
  // Fragmentation needed: the next-hop MTU of the report (0 from routers
  // that predate RFC 1191).
  std::uint32_t next_hop_mtu = 0;
  // kError: the destination of the quoted request, network byte order, its
  // total length and its ICMP checksum, as the error quoted them.
  std::uint32_t quoted_destination = 0;
  std::uint16_t quoted_total_length = 0;
  std::uint16_t quoted_checksum = 0;
  // Known only with kIpHeader framing.
  bool has_ip_header = false;
  std::uint32_t source = 0;  // network byte order
  std::uint8_t ttl = 0;
  std::uint8_t tos = 0;
  bool dont_fragment = false;
};

// Reads one ICMPv6 message as ping and raw sockets alike hand it over,
// without the IPv6 header. Only echo replies are read: on both kinds of
// socket the errors about our echoes come through the error queue.
ReceivedIcmp ReadReceivedIcmp6(std::span<const std::byte> message);

// Reads one IPv4 ICMP message as the socket framed it. Truncated or corrupt
// messages (bad checksum), and errors that quote anything but an echo
// request, are kOther.
ReceivedIcmp ReadReceivedIcmp(std::span<const std::byte> packet, PacketFraming framing);

}  // namespace quarnel
