// The path MTU search: a binary search over don't-fragment echo sizes.
#pragma once

#include <cstdint>

#include "measure/WindowOperations.h"
#include "probe/library/EchoProbes.h"

namespace quarnel {

// How a search ended.
struct MtuSearchEnd {
  // The last row advises a MaxMTU (Result "OK"); otherwise it reads "Error".
  bool converged = false;
  // When converged: the largest payload that passed with don't-fragment set.
  std::int32_t largest_size = 0;
  // The last row's probe.
  ProbeOutcome last;
};

// Runs one whole search against the host in HostBox::IpAddr, writing one row
// per probe to ResultList::PingLines, each with its probe's outcome.
// Processes pending events once, before the first probe. The probes go
// through `library`.
MtuSearchEnd FindMtu(WindowOperations& window, IcmpLibrary& library);

}  // namespace quarnel
