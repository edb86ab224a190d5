// From the smallest round trips per hop and size to the speed of each link.
//
// A probe's smallest round trip to hop k is a constant (distance, the
// routers' own time) plus the time that every link up to k takes to carry
// its bytes: the probe's on the way out, the answer's on the way back. A
// router's "time exceeded" quotes only the start of the probe (at most 576
// bytes of error for IPv4, 1280 for IPv6), the destination's echo reply is
// as large as the request. So at a router the round trip grows with both
// ways' time per byte while the answer grows with the probe, and with the
// way out's alone beyond the quoting limit: where the sizes reach past it,
// the two ways are told apart. At the destination only their sum shows.
// The difference between a hop and the hop before is the link between them.
//
// A fit also checks that the minima scatter about their line as noise does,
// each size on its own: a link that carries bytes in steps or bursts leaves
// stairs, where neighbouring sizes lie off the line alike, and its figure
// is then widened.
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

// The smallest round trip of one size at one hop, and the next smallest
// (zero: only one answer).
struct SizeMinimum {
  std::uint32_t size = 0;  // IP datagram bytes
  std::chrono::microseconds round_trip{0};
  std::chrono::microseconds second{0};
};

// One hop's minima fitted against the bytes of each way. Times are seconds
// per byte, summed over the links up to the hop.
struct HopFit {
  bool valid = false;  // at least three sizes
  // Both ways together: the time per byte out plus the time per byte back.
  double sum = 0;
  double sum_sigma = 0;
  // Each way on its own (a router whose answers stop growing within the
  // sizes, at least two sizes on either side of that).
  bool ways_known = false;
  double out = 0, out_sigma = 0;
  double back = 0, back_sigma = 0;
  double difference_sigma = 0;  // of out - back
  // The line through the minima against the bytes that cross both ways
  // (seconds per crossing byte): what the probes are paced by.
  double slope = 0;
  double slope_sigma = 0;
  double span_bytes = 0;  // of the probes' sizes
  // How alike neighbouring sizes' residuals are (Durbin and Watson's
  // statistic: about 2 for noise, near 0 for stairs or a bend), and whether
  // the minima are taken as no line.
  double misfit = 2;
  bool not_a_line = false;
  std::size_t sizes = 0;
  // The sizes whose minimum stands far above the fit (every probe of them
  // so far met a queue, or an answer held up), the farthest first.
  std::vector<std::uint32_t> above_line;
};

HopFit FitHop(AddressFamily family, bool destination, const std::vector<SizeMinimum>& minima);

// The fit of each hop by TTL (index 0 is TTL 1); an invalid fit is a hop
// that did not answer enough. Fills state, from_ttl, ways and the figures
// of `links`, which has one entry per TTL up to the destination.
void ResolveLinks(const std::vector<HopFit>& fits, std::vector<LinkSpeed>& links);

// The slowest measured link, if any.
std::optional<Bottleneck> FindBottleneck(const std::vector<LinkSpeed>& links);

}  // namespace quarnel::path
