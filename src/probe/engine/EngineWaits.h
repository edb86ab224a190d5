// What every echo engine over descriptors does alike: wait on them until a
// deadline, end a probe whose deadline has passed, and keep the outcomes that
// an Await in progress waits for from other collectors.
#pragma once

#include <poll.h>

#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include "probe/engine/EchoEngine.h"

namespace quarnel {

// Blocks until one of `watched` is ready or `until` (never, when empty) has
// come; a signal ends it early, and the caller looks at the time again.
// Returns how many are ready (their revents set; 0 when `until` came), or -1
// when it did not poll (`until` had passed) or a signal ended it: then the
// revents tell nothing.
int PollUntil(std::span<pollfd> watched, std::optional<EngineClock::time_point> until);

// The outcome of a probe that drew nothing of ours for `waited`.
EchoOutcome TimedOut(std::chrono::microseconds waited);

// The earlier of two wake times, an empty one being never.
std::optional<EngineClock::time_point> Earlier(std::optional<EngineClock::time_point> a,
                                               std::optional<EngineClock::time_point> b);

// The earliest deadline among probes in flight (a map whose values have a
// `deadline`), or none when nothing flies.
template <typename InFlight>
std::optional<EngineClock::time_point> EarliestDeadline(const InFlight& in_flight) {
  std::optional<EngineClock::time_point> earliest;
  for (const auto& [key, probe] : in_flight) {
    if (!earliest || probe.deadline < *earliest) {
      earliest = probe.deadline;
    }
  }
  return earliest;
}

// What a collector takes of `finished`: everything but the probes in
// `awaited` (collected from inside an Await's hook), which stay for it.
std::vector<FinishedProbe> HandOut(std::vector<FinishedProbe>& finished,
                                   const std::vector<ProbeId>& awaited);

// Probe `id`'s outcome, taken out of `finished`; empty while it has none.
std::optional<EchoOutcome> TakeFinished(std::vector<FinishedProbe>& finished, ProbeId id);

// Marks a probe as awaited for as long as it lives, so that nested
// collectors leave its outcome alone.
class AwaitMark {
 public:
  AwaitMark(std::vector<ProbeId>& awaited, ProbeId id) : awaited_(awaited) {
    awaited_.push_back(id);
  }
  ~AwaitMark() { awaited_.pop_back(); }
  AwaitMark(const AwaitMark&) = delete;
  AwaitMark& operator=(const AwaitMark&) = delete;

 private:
  std::vector<ProbeId>& awaited_;
};

}  // namespace quarnel
