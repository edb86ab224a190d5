/*
 * Measures a round trip on the steady clock, and prefers the kernel's wall-clock receive stamp
 * when it is plausible. The caller therefore notes the send time on both clocks.
 */
#include "probe/engine/RoundTrip.h"

#include <time.h>

namespace quarnel {

std::chrono::nanoseconds WallClockNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::chrono::microseconds RoundTrip(EngineClock::time_point sent_steady,
                                    std::chrono::nanoseconds sent_wall,
                                    EngineClock::time_point read_at,
                                    std::optional<std::chrono::nanoseconds> stamped) {
  const auto steady = std::chrono::duration_cast<std::chrono::nanoseconds>(read_at - sent_steady);
  std::chrono::nanoseconds chosen = steady;
  if (stamped) {
    const std::chrono::nanoseconds wall = *stamped - sent_wall;
    // The wall clock can be set while a probe flies, so a stamp counts only within the steady
    // span. With 900 µs steady, a stamped 850 µs is taken, but -20 or 5000 µs gives 900.
    if (wall >= std::chrono::nanoseconds::zero() && wall <= steady) {
      chosen = wall;
    }
  }
  return std::chrono::duration_cast<std::chrono::microseconds>(chosen);
}

}  // namespace quarnel
