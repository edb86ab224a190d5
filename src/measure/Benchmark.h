// The throughput benchmark: timed echoes of growing size.
#pragma once

#include <cstdint>
#include <optional>

#include "measure/WindowOperations.h"
#include "probe/library/EchoProbes.h"

namespace quarnel {

// How a click on Start/Stop ended.
struct BenchmarkEnd {
  // The click was a stop request for the run in progress; nothing ran.
  bool stop_request = false;
  // The rows this run wrote, and how many of their echoes were answered.
  std::int64_t steps = 0;
  std::int64_t answered = 0;
  // The last row's probe, once a row was written.
  std::optional<ProbeOutcome> last;
};

// A click on the benchmark's Start/Stop button. While the button reads
// "Start" this runs a whole series against HostBox::BenchMark, one row per
// step in ResultList::Stats, each with its probe's outcome; otherwise it is a
// stop request for the run in progress. FStopBenchmark is the window's stop
// request, shared by nested runs. The probes go through `library`.
BenchmarkEnd StartBenchmark(WindowOperations& window, bool& FStopBenchmark, IcmpLibrary& library);

}  // namespace quarnel
