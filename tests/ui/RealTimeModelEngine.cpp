/*
 * Runs a ModelEngine at the pace of the real clock, keeping a fixed offset between the two. Sync
 * moves the model forward before a send or a collection, and Rearm then points the timerfd at the
 * next deadline. The event loop waits on that descriptor and calls Collect for the results; Wait
 * does the blocking for callers without a loop.
 */
#include "RealTimeModelEngine.h"

#include <poll.h>
#include <sys/timerfd.h>

#include <stdexcept>

namespace quarnel::testing {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;

RealTimeModelEngine::RealTimeModelEngine(ModelPathShape shape, std::uint32_t seed)
    : model_(std::move(shape), seed),
      offset_(model_.Now() - EngineClock::now()),
      due_(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
  if (!due_)
    throw std::runtime_error("timerfd_create failed");
}

EngineClock::time_point RealTimeModelEngine::Now() const {
  return std::max(model_.Now(), ModelTime(EngineClock::now()));
}

void RealTimeModelEngine::Sync() {
  const EngineClock::time_point now = ModelTime(EngineClock::now());
  // Skipped when the model is already level or ahead, as its clock must not be turned back.
  if (now > model_.Now())
    model_.AdvanceClock(duration_cast<std::chrono::microseconds>(now - model_.Now()));
}

void RealTimeModelEngine::Rearm() {
  itimerspec when{};
  if (const auto due = model_.NextDeadline()) {
    // steady_clock is CLOCK_MONOTONIC; a moment already past still has to
    // arm the timer, which a zero value would disarm.
    const auto at = std::max(RealTime(*due), EngineClock::now()) + nanoseconds(1);
    const auto since_epoch = duration_cast<nanoseconds>(at.time_since_epoch()).count();
    when.it_value.tv_sec = static_cast<time_t>(since_epoch / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(since_epoch % 1'000'000'000);
  }
  // The time is absolute, so delay between computing and setting it does not shift the deadline.
  // An all-zero value, left when nothing is due, disarms the timer.
  timerfd_settime(due_.get(), TFD_TIMER_ABSTIME, &when, nullptr);
}

ProbeId RealTimeModelEngine::Send(const EchoRequest& request) {
  Sync();
  const ProbeId id = model_.Send(request);
  Rearm();
  return id;
}

void RealTimeModelEngine::Cancel(ProbeId id) {
  model_.Cancel(id);
  Rearm();
}

std::vector<FinishedProbe> RealTimeModelEngine::Collect() {
  Sync();
  std::uint64_t expirations = 0;
  // The descriptor is non-blocking, so the loop ends once the expirations are consumed; otherwise
  // a notifier would keep firing.
  while (::read(due_.get(), &expirations, sizeof expirations) > 0) {
  }
  std::vector<FinishedProbe> finished = model_.Collect();
  Rearm();
  return finished;
}

void RealTimeModelEngine::Wait(std::optional<EngineClock::time_point> until) {
  int timeout = -1;
  if (until) {
    // Rounded up so that poll does not return before the deadline, and clamped at 0 because a
    // negative timeout would block without limit.
    timeout = static_cast<int>(std::max<std::int64_t>(
        0, std::chrono::ceil<std::chrono::milliseconds>(RealTime(*until) - EngineClock::now())
               .count()));
  }
  pollfd due{due_.get(), POLLIN, 0};
  ::poll(&due, 1, timeout);
  Sync();
}

}  // namespace quarnel::testing
