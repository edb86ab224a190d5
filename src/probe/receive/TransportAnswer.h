// What comes back about a UDP or TCP probe, before it is matched to one: a
// TCP segment that a raw TCP socket handed over, and what an ICMP error on a
// UDP or raw TCP socket's error queue quotes of the probe. Pure readers of
// their input; an input that is cut short, corrupt or of another kind gives
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "probe/address/IpAddress.h"

namespace quarnel {

struct ReceivedTcp {
  IpAddress source;
  std::uint16_t source_port = 0;
  std::uint16_t destination_port = 0;
  std::uint32_t sequence = 0;
  std::uint32_t acknowledgement = 0;
  std::uint8_t flags = 0;
  // IPv4 only, from the IP header.
  std::optional<std::uint8_t> ttl;
};

// One TCP segment as a raw TCP socket hands it over. IPv4: the datagram
// from its IP header on; a fragment is not read. Its checksum is not
// checked: a segment from a peer on this host (a veth, a container) carries
// only the partial sum of checksum offload, and a corrupt segment that
// still names our ports and acknowledges a random sequence number of ours
// is beyond any likelihood. IPv6: the segment alone, from `sender` (the
// kernel checks the checksum, which the socket asks for).
std::optional<ReceivedTcp> ReadReceivedTcp(AddressFamily family, std::span<const std::byte> packet,
                                           const std::optional<IpAddress>& sender);

// What an error quotes of a TCP probe: its ports and sequence number, the
// first 8 bytes of the segment, which even the shortest quote holds.
struct QuotedTcp {
  std::uint16_t source_port = 0;
  std::uint16_t destination_port = 0;
  std::uint32_t sequence = 0;
};

// `quoted`: what a raw TCP socket's error queue gives, the quoted segment
// from its header on.
std::optional<QuotedTcp> ReadQuotedTcp(std::span<const std::byte> quoted);

// The probe number that a UDP probe's payload carries after the cookie, as
// an error quotes it (a UDP socket's error queue gives the quoted payload,
// past the UDP header): nothing when the quote is too short to hold the
// whole tag, which then cannot be told from a forgery.
std::optional<std::uint64_t> QuotedProbeNumber(std::span<const std::byte> quoted_payload);

}  // namespace quarnel
