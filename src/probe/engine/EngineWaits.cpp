/*
 * Gives engines over descriptors their timed poll and the handling of their `finished` list.
 * Collectors empty that list through HandOut, except for awaited probes, which stay until an Await
 * removes its own with TakeFinished.
 */
#include "probe/engine/EngineWaits.h"

#include <algorithm>
#include <utility>

#include "rules/IcmpStatusCodes.h"

namespace quarnel {

int PollUntil(std::span<pollfd> watched, std::optional<EngineClock::time_point> until) {
  timespec timeout{};
  if (until) {
    // Rounded up, so that the wait is not cut short of `until`. With 1.5 s left, tv_sec becomes 1
    // and tv_nsec 500,000,000.
    const auto left = std::chrono::ceil<std::chrono::nanoseconds>(*until - EngineClock::now());
    if (left <= std::chrono::nanoseconds::zero()) {
      return -1;
    }
    timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
  }
  return ::ppoll(watched.data(), watched.size(), until ? &timeout : nullptr, nullptr);
}

EchoOutcome TimedOut(std::chrono::microseconds waited) {
  EchoOutcome outcome;
  outcome.kind = EchoOutcomeKind::kTimeout;
  outcome.status = IP_REQ_TIMED_OUT;
  outcome.sent = true;
  outcome.round_trip = waited;
  return outcome;
}

std::optional<EngineClock::time_point> Earlier(std::optional<EngineClock::time_point> a,
                                               std::optional<EngineClock::time_point> b) {
  // An empty `b` or a tie gives `a`, so the result is empty only when both are.
  if (b && (!a || *b < *a)) {
    return b;
  }
  return a;
}

std::vector<FinishedProbe> HandOut(std::vector<FinishedProbe>& finished,
                                   const std::vector<ProbeId>& awaited) {
  if (awaited.empty())
    return std::exchange(finished, {});
  std::vector<FinishedProbe> handed;
  std::vector<FinishedProbe> kept;
  for (FinishedProbe& probe : finished) {
    // With probes 1, 2 and 3 finished and 2 awaited, 1 and 3 are handed out in their order and 2
    // stays.
    const bool waited_for = std::find(awaited.begin(), awaited.end(), probe.id) != awaited.end();
    (waited_for ? kept : handed).push_back(std::move(probe));
  }
  finished = std::move(kept);
  return handed;
}

std::optional<EchoOutcome> TakeFinished(std::vector<FinishedProbe>& finished, ProbeId id) {
  const auto done = std::find_if(finished.begin(), finished.end(),
                                 [id](const FinishedProbe& probe) { return probe.id == id; });
  if (done == finished.end()) {
    return std::nullopt;
  }
  // Copied first, because the erase invalidates `done`.
  const EchoOutcome outcome = done->outcome;
  finished.erase(done);
  return outcome;
}

}  // namespace quarnel
