/*
 * Plays the probes through a single link in send order, carrying forward the moment it becomes
 * free.
 */
#include "path/ProbeQueue.h"

#include <algorithm>

namespace quarnel::path {

std::vector<std::uint64_t> BytesAhead(const std::vector<QueuedProbe>& probes,
                                      double micros_per_byte) {
  std::vector<std::uint64_t> ahead;
  ahead.reserve(probes.size());
  // When the link is free again after the probes so far, in microseconds.
  double free_at = 0;
  for (const QueuedProbe& probe : probes) {
    const double departure = static_cast<double>(probe.departure.count());
    const double start = std::max(free_at, departure);
    // At 2 microseconds per byte, 1000 bytes sent at 0 hold the link until 2000, so a probe
    // leaving at 1000 has 500 bytes ahead. A pace of 0 means no queue.
    ahead.push_back(micros_per_byte > 0
                        ? static_cast<std::uint64_t>((start - departure) / micros_per_byte)
                        : 0);
    double end = start + micros_per_byte * probe.bytes;
    if (probe.answered_at)
      end = std::min(end, std::max(start, static_cast<double>(probe.answered_at->count())));
    free_at = end;
  }
  return ahead;
}

}  // namespace quarnel::path
