// Whether an ICMP or ICMPv6 error is really about an echo request that we
// sent, from what it quotes of it, and whether a "fragmentation needed" or
// "packet too big" tells an MTU that can be true. Identifier and sequence
// number are easy to guess for someone off the path; the quoted checksum
// covers the payload's cookie, which only this process knows. Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "probe/address/IpAddress.h"

namespace quarnel {

// What left this host for one echo request.
struct SentRequest {
  IpAddress destination;
  std::size_t datagram_size = 0;  // IP header, ICMP header and payload
  std::uint16_t checksum = 0;     // the ICMP (ICMPv6) checksum on the wire
};

// What an error quotes of the request it is about, as far as the socket
// handed it over: the error queue keeps the destination (the quoted IP
// header's) but not the header itself, and only an IPv4 raw socket's copy of
// the whole error holds the quoted total length.
struct RequestQuote {
  std::optional<IpAddress> destination;
  std::optional<std::size_t> datagram_size;
  std::uint16_t checksum = 0;
};

// The quote names our request's destination, its size where it holds one,
// and the checksum we sent.
bool QuoteAgrees(const RequestQuote& quote, const SentRequest& sent);

// A too-big report's next-hop MTU, for a datagram of `datagram_size` bytes
// that it refused: true when it is at least the family's minimum and below
// the datagram. An IPv4 MTU of 0 is the "not told" of routers older than
// RFC 1191, and counts, telling no size.
bool NextHopMtuCounts(AddressFamily family, std::uint32_t mtu, std::size_t datagram_size);

}  // namespace quarnel
