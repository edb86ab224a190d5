// What every echo engine over descriptors does alike: wait on them until a
// deadline, and end a probe whose deadline has passed.
#pragma once

#include <poll.h>

#include <chrono>
#include <optional>
#include <span>

#include "probe/EchoEngine.h"

namespace quarnel {

// Blocks until one of `watched` is ready or `until` (never, when empty) has
// come; a signal ends it early, and the caller looks at the time again.
void PollUntil(std::span<pollfd> watched, std::optional<EngineClock::time_point> until);

// The outcome of a probe that drew nothing of ours for `waited`.
EchoOutcome TimedOut(std::chrono::microseconds waited);

}  // namespace quarnel
