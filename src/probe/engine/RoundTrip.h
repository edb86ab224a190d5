// The round trip of an echo from the kernel's receive time where it gave one,
// so that a reply that waited in the socket for its reader still counts from
// when it arrived. The kernel stamps on the wall clock, which may be stepped
// at any time; the steady clock, read when the message was read, bounds it.
#pragma once

#include <chrono>
#include <optional>

#include "probe/engine/EchoEngine.h"

namespace quarnel {

// The wall clock's time since the epoch, as the kernel's stamps count it.
std::chrono::nanoseconds WallClockNow();

// sent_* are the two clocks read just before the send (the steady one
// first), read_at when the answer was read, and stamped the kernel's
// receive time of it. The stamped round trip counts unless it is missing,
// negative or longer than the steady one: then the wall clock moved, and
// the time to the read is what is known.
std::chrono::microseconds RoundTrip(EngineClock::time_point sent_steady,
                                    std::chrono::nanoseconds sent_wall,
                                    EngineClock::time_point read_at,
                                    std::optional<std::chrono::nanoseconds> stamped);

}  // namespace quarnel
