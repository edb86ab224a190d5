// The path MTU search: a binary search over don't-fragment echo sizes.
#pragma once

#include "measure/WindowOperations.h"

namespace quarnel {

// Runs one whole search against the host in HostBox::IpAddr, writing one row
// per probe to ResultList::PingLines. Processes pending events once, before
// the first probe.
void FindMtu(WindowOperations& window);

}  // namespace quarnel
