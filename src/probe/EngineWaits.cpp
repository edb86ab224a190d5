/*
 * Waits on descriptors with ppoll until a deadline, and builds the result of a probe that ran out
 * of time.
 */
#include "probe/EngineWaits.h"

#include "rules/IcmpStatusCodes.h"

namespace quarnel {

void PollUntil(std::span<pollfd> watched, std::optional<EngineClock::time_point> until) {
  timespec timeout{};
  if (until) {
    const auto left = std::chrono::ceil<std::chrono::nanoseconds>(*until - EngineClock::now());
    // A deadline already reached returns without polling, so revents stay as the caller left them.
    if (left <= std::chrono::nanoseconds::zero()) {
      return;
    }
    // ppoll wants nanoseconds below one second: 1.5 s left becomes tv_sec 1 and tv_nsec
    // 500'000'000.
    timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
  }
  ::ppoll(watched.data(), watched.size(), until ? &timeout : nullptr, nullptr);
}

EchoOutcome TimedOut(std::chrono::microseconds waited) {
  EchoOutcome outcome;
  outcome.kind = EchoOutcomeKind::kTimeout;
  outcome.status = IP_REQ_TIMED_OUT;
  outcome.sent = true;
  outcome.round_trip = waited;
  return outcome;
}

}  // namespace quarnel
