// From the smallest round trips per hop and size to the speed of each link.
//
// A probe's smallest round trip to hop k is a constant (distance, the
// routers' own time) plus the time that every link up to k takes to carry
// its bytes: the probe's on the way out, the answer's on the way back. So
// it grows linearly with the bytes that cross each link, and its slope is
// the sum of the links' times per byte. A router's "time exceeded" quotes
// only the start of the probe, the destination's echo reply is as large as
// the request: the bytes that cross are counted for each. The difference of
// the slopes at hop k and at the hop before is link k's time per byte.
//
// Pure: no clock, no engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "path/LinkSpeedReport.h"

namespace quarnel::path {

// The size of what answers a probe of `size` IP bytes: a router's time
// exceeded (it quotes at most 576 bytes of error for IPv4, 1280 for IPv6),
// or the destination's echo reply, as large as the request.
std::uint32_t AnswerSize(AddressFamily family, std::uint32_t size, bool destination);
// Bytes that cross each link up to the answering hop, both ways.
std::uint32_t CrossingBytes(AddressFamily family, std::uint32_t size, bool destination);

// The smallest round trip of one size at one hop.
struct SizeMinimum {
  std::uint32_t size = 0;  // IP datagram bytes
  std::chrono::microseconds round_trip{0};
};

// A straight line through one hop's minima against the bytes that cross.
struct SlopeFit {
  bool valid = false;     // at least three sizes
  double slope = 0;       // seconds per byte, summed over the links up to the hop
  double sigma = 0;       // its standard error, clock resolution included
  double intercept = 0;   // seconds
  double span_bytes = 0;  // from the fewest bytes that crossed to the most
};

SlopeFit FitSlope(AddressFamily family, bool destination, const std::vector<SizeMinimum>& minima);

// The fit of each hop by TTL (index 0 is TTL 1); an empty or invalid fit is
// a hop that did not answer enough. Fills state, from_ttl and the figures
// of `links`, which has one entry per TTL up to the destination.
void ResolveLinks(const std::vector<SlopeFit>& fits, std::vector<LinkSpeed>& links);

// The slowest measured link, if any.
std::optional<Bottleneck> FindBottleneck(const std::vector<LinkSpeed>& links);

}  // namespace quarnel::path
