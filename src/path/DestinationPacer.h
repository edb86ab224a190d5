// The pace of echoes that reach the destination. Many hosts answer only a
// few echoes a second (a limit in their firewall): a burst of probes then
// draws replies to exactly the first few sent and silence for the rest,
// which would read as sizes that vanish. Once a burst shows that pattern,
// the probes that reach the destination go out one at a time, as fast as
// it answered, then as fast as it keeps answering.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <vector>

#include "path/PlanStep.h"

namespace quarnel::path {

class DestinationPacer {
 public:
  // Looks at the bursts of probes that have all finished: `distance` is
  // the destination's (as far as known), `passing` the largest size known
  // to pass.
  void Observe(const std::vector<ProbeRecord>& records, int distance, std::uint32_t passing);

  bool Active() const { return interval_.count() > 0; }
  std::chrono::microseconds Interval() const { return interval_; }
  // When the next paced probe may leave.
  TimePoint NextSlot() const { return last_ + interval_; }
  void Used(TimePoint at) { last_ = at; }
  // A paced probe finished: answered, the pace quickens a little; lost, it
  // halves, down to the slowest pace.
  void Finished(bool answered);

 private:
  std::chrono::microseconds interval_{0};
  TimePoint last_{};
  std::set<std::int64_t> judged_;  // bursts looked at, by their send time
};

}  // namespace quarnel::path
