/*
 * Drives a ModelEngine from the real clock by mapping real time to virtual time through a common
 * start and a speed factor. Calls that depend on the present moment first bring the model up to
 * date with Sync, and calls that can change the next deadline end with Rearm, which sets the
 * timerfd. An event loop sees the descriptor become readable and calls Collect, which drains it
 * and takes the finished probes.
 */
#include "PacedModelEngine.h"

#include <poll.h>
#include <sys/timerfd.h>

#include <stdexcept>

namespace quarnel::testing {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;

PacedModelEngine::PacedModelEngine(ModelPathShape shape, double speed, std::uint32_t seed)
    : model_(std::move(shape), seed),
      speed_(speed),
      real_start_(EngineClock::now()),
      virtual_start_(model_.Now()),
      due_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
  if (!due_)
    throw std::runtime_error("timerfd_create failed");
}

EngineClock::time_point PacedModelEngine::VirtualAt(EngineClock::time_point real) const {
  // At speed 10, a moment 200 ms after real_start_ maps to 2 s after virtual_start_; RealAt does
  // the reverse, so the speed must be positive.
  return virtual_start_ + duration_cast<EngineClock::duration>((real - real_start_) * speed_);
}

EngineClock::time_point PacedModelEngine::RealAt(EngineClock::time_point virtual_time) const {
  return real_start_ +
         duration_cast<EngineClock::duration>((virtual_time - virtual_start_) / speed_);
}

EngineClock::time_point PacedModelEngine::Now() const {
  return std::max(model_.Now(), VirtualAt(EngineClock::now()));
}

void PacedModelEngine::Sync() {
  const EngineClock::time_point target = VirtualAt(EngineClock::now());
  // The model's clock only moves forward, and the cast rounds down to whole microseconds, so it
  // does not overtake the mapped time.
  if (target > model_.Now())
    model_.AdvanceClock(duration_cast<std::chrono::microseconds>(target - model_.Now()));
}

void PacedModelEngine::Rearm() {
  // Without a deadline the value stays zero, which disarms the timer.
  itimerspec when{};
  if (const auto due = model_.NextDeadline()) {
    // steady_clock is CLOCK_MONOTONIC; a moment already past still has to
    // arm the timer, which a zero value would disarm.
    const auto at = std::max(RealAt(*due), EngineClock::now()) + nanoseconds(1);
    const auto since_epoch = duration_cast<nanoseconds>(at.time_since_epoch()).count();
    when.it_value.tv_sec = static_cast<time_t>(since_epoch / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(since_epoch % 1'000'000'000);
  }
  timerfd_settime(due_.get(), TFD_TIMER_ABSTIME, &when, nullptr);
}

ProbeId PacedModelEngine::Send(const EchoRequest& request) {
  Sync();
  const ProbeId id = model_.Send(request);
  Rearm();
  return id;
}

void PacedModelEngine::Cancel(ProbeId id) {
  model_.Cancel(id);
  // The cancelled probe may have been the one the timer was set for.
  Rearm();
}

std::vector<FinishedProbe> PacedModelEngine::Collect() {
  Sync();
  std::uint64_t expirations = 0;
  // Reads until the non-blocking descriptor is empty; left unread, it would stay readable and wake
  // the event loop again at once.
  while (::read(due_.get(), &expirations, sizeof expirations) > 0) {
  }
  std::vector<FinishedProbe> finished = model_.Collect();
  Rearm();
  return finished;
}

void PacedModelEngine::Wait(std::optional<EngineClock::time_point> until) {
  int timeout = -1;
  if (until) {
    // The deadline is virtual and poll needs real milliseconds. Rounding up keeps poll from
    // returning early: 1.2 ms becomes 2, and a past deadline becomes 0. Without a deadline, -1
    // waits for the descriptor alone.
    timeout = static_cast<int>(std::max<std::int64_t>(
        0,
        std::chrono::ceil<std::chrono::milliseconds>(RealAt(*until) - EngineClock::now()).count()));
  }
  pollfd due{due_.get(), POLLIN, 0};
  ::poll(&due, 1, timeout);
  Sync();
}

}  // namespace quarnel::testing
