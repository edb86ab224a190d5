// The throughput benchmark: timed echoes of growing size.
#pragma once

#include "measure/WindowOperations.h"

namespace quarnel {

// A click on the benchmark's Start/Stop button. While the button reads
// "Start" this runs a whole series against HostBox::BenchMark, one row per
// step in ResultList::Stats; otherwise it is a stop request for the run in
// progress. FStopBenchmark is the window's stop request, shared by nested runs.
void StartBenchmark(WindowOperations& window, bool& FStopBenchmark);

}  // namespace quarnel
