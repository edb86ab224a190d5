// The queue on the slowest link of a path, as far as this host can tell it:
// probes cross it one after the other, each for its bytes at the path's
// pace, so a probe sent while earlier ones are still crossing waits for
// them too. An earlier probe that has been answered has left the queue by
// the time its answer came back, whatever its bytes would have taken (a
// router refused it before the slow link, or the pace is faster than
// assumed); one still awaited, or given up on, is taken to hold the queue
// for all of its bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace quarnel::path {

struct QueuedProbe {
  // When it left, since the start of the run.
  std::chrono::microseconds departure{0};
  // Its bytes and those of its answer together (0 for one never sent).
  std::uint32_t bytes = 0;
  // When its answer came back, since the start of the run (none: not yet,
  // or never).
  std::optional<std::chrono::microseconds> answered_at;
};

// For each probe, in the order they were sent, the bytes of earlier probes
// still ahead of it on that link when it left, at `micros_per_byte`.
std::vector<std::uint64_t> BytesAhead(const std::vector<QueuedProbe>& probes,
                                      double micros_per_byte);

}  // namespace quarnel::path
