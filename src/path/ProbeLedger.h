// The diagnosis's book of probes: sends them through the engine, keeps their
// records in the report, holds the diagnosis's own deadlines (often well
// before the engine's), the round-trip estimate they follow, and the
// batches that tell whether the path carried echoes at a given moment.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "path/PlanStep.h"

namespace quarnel::path {

class ProbeLedger {
 public:
  ProbeLedger(EchoEngine& engine, const DiagnosisRequest& request,
              std::vector<ProbeRecord>& records);

  void Begin(TimePoint start) { start_ = start; }
  // Has every probe sent from now on ask the engine for its transmit stamp
  // (for a measurement that fits microseconds, the link speeds); a stamp
  // costs the engine a read per probe, so the diagnosis asks for none.
  void StampSends(bool stamp) { stamp_sends_ = stamp; }
  std::chrono::microseconds Since(TimePoint at) const;

  BatchId NewBatch();
  // Sends one probe now and returns its record's index.
  std::size_t Send(ProbePurpose purpose, std::uint32_t packet_size, std::uint8_t ttl,
                   std::optional<BatchId> batch);

  // The record of one of ours that the engine finished, taken off the
  // outstanding list (empty: not ours, or no longer awaited).
  std::optional<std::size_t> Claim(ProbeId id);
  // Ends the probes whose own deadline has passed, in the engine too; each
  // is then to be recorded as a timeout.
  std::vector<std::size_t> Expire();
  // Writes a finished probe's outcome into its record, and learns from it.
  void Record(std::size_t index, const EchoOutcome& outcome);
  // Hands `finish` the record of each of ours among `finished`, then of
  // each whose own deadline has passed (as a timeout); `finish` records it.
  template <typename Finish>
  void Settle(const std::vector<FinishedProbe>& finished, Finish&& finish);

  std::optional<BatchId> BatchOf(std::size_t index) const;
  // Whether every small echo of `batch` is in, and whether one was answered.
  bool BatchSettled(BatchId batch) const { return batches_[batch].small_pending <= 0; }
  bool BatchAnswered(BatchId batch) const { return batches_[batch].small_answered > 0; }

  // Whether a probe sent for `purpose` is still awaited.
  bool Awaiting(ProbePurpose purpose) const;
  std::optional<TimePoint> NextDeadline() const;
  std::chrono::microseconds SmoothedRtt() const { return srtt_; }
  // How long an echo to the destination waits, as the round trips measured
  // so far have it (without the floor of a probe with a short TTL).
  std::chrono::microseconds EchoWait() const { return Rto(kFullTtl); }
  // Stops waiting for one probe: cancelled in the engine, its record marked.
  void Drop(std::size_t index);
  // Cancels everything outstanding and marks those records so.
  void CancelAll();

 private:
  struct Batch {
    int small_pending = 0;
    int small_answered = 0;
  };

  // How long a probe with this TTL waits.
  std::chrono::microseconds Rto(std::uint8_t ttl) const;
  void ObserveRtt(std::chrono::microseconds rtt);

  EchoEngine& engine_;
  IpAddress destination_;
  std::chrono::milliseconds probe_timeout_;
  std::vector<ProbeRecord>& records_;
  TimePoint start_{};
  bool stamp_sends_ = false;

  std::map<ProbeId, std::size_t> outstanding_;  // id -> record
  std::map<ProbeId, TimePoint> deadline_;
  std::map<std::size_t, std::optional<BatchId>> batch_of_;
  std::vector<Batch> batches_;

  bool have_rtt_ = false;
  std::chrono::microseconds srtt_{0};
  std::chrono::microseconds rttvar_{0};
  std::chrono::microseconds max_rtt_{0};
};

template <typename Finish>
void ProbeLedger::Settle(const std::vector<FinishedProbe>& finished, Finish&& finish) {
  for (const FinishedProbe& probe : finished) {
    if (const std::optional<std::size_t> index = Claim(probe.id))
      finish(*index, probe.outcome);
  }
  for (std::size_t index : Expire()) {
    EchoOutcome outcome;
    outcome.kind = EchoOutcomeKind::kTimeout;
    outcome.sent = true;
    finish(index, outcome);
  }
}

// Echoes whose answer says only whether the path carried a small packet.
bool IsSmall(ProbePurpose purpose);
// Whether an outcome came back from the network at all.
bool Answered(const EchoOutcome& outcome);

}  // namespace quarnel::path
