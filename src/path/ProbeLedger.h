// The diagnosis's book of probes: sends them through the engine, keeps their
// records in the report, holds the diagnosis's own deadlines (often well
// before the engine's), the round-trip estimate they follow, and the
// batches that tell whether the path carried echoes at a given moment.
// A probe waits as long as a small echo to its TTL does, and on top of that
// for its bytes and those queued ahead of it on the slowest link, at the
// pace that the answers so far allow (PacketWait, ProbeQueue): on a slow
// link a large echo's answer is not given up on while it is on its way.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "path/PacketWait.h"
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
  // Ends the probes whose own deadline has passed; each is then to be
  // recorded as a timeout. The engine still listens for them until its own
  // deadline, so that an answer that comes after all is known (Late()).
  std::vector<std::size_t> Expire();
  // An answer to a probe already given up on: no loss after all, and its
  // round trip teaches the waits of the probes to come. Whether it was one.
  bool Late(ProbeId id, const EchoOutcome& outcome);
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
  // Whether a small echo of `index`'s batch, sent right behind it (in the
  // same burst, after it), was answered. Only that tells that `index`'s
  // silence was its own: a host that limits its replies answers the first
  // echoes of a burst, so an answered echo sent before a silent one says
  // nothing of it, while one answered after it shows that the limit would
  // have let it through too.
  bool AnsweredBehind(std::size_t index) const;

  // Whether a probe sent for `purpose` is still awaited.
  bool Awaiting(ProbePurpose purpose) const;
  std::optional<TimePoint> NextDeadline() const;
  std::chrono::microseconds SmoothedRtt() const { return srtt_; }
  // How long an echo to the destination waits, as the round trips measured
  // so far have it (without the floor of a probe with a short TTL).
  std::chrono::microseconds EchoWait() const { return Rto(kFullTtl); }
  // Stops waiting for one probe: cancelled in the engine, its record marked.
  void Drop(std::size_t index);
  // From now on probes go with `protocol`, to `port` (0: its own).
  void Carry(ProbeProtocol protocol, std::uint16_t port) {
    protocol_ = protocol;
    port_ = protocol == ProbeProtocol::kIcmp ? std::uint16_t{0} : port;
  }
  // Cancels everything outstanding and marks those records so.
  void CancelAll();

 private:
  struct Batch {
    int small_pending = 0;
    int small_answered = 0;
    std::vector<std::size_t> small;  // the records of its small echoes
  };

  // How long a probe with this TTL waits.
  std::chrono::microseconds Rto(std::uint8_t ttl) const;
  void ObserveRtt(std::chrono::microseconds rtt);
  // Learns the pace and the round trip from an answer of the record's probe.
  void Learn(std::size_t index, const EchoOutcome& outcome);
  // The bytes of a record's probe and of the answer it asks for.
  std::uint32_t OutBytes(const ProbeRecord& record) const { return record.packet_size; }
  std::uint32_t BackBytes(const ProbeRecord& record) const;
  // Sets every awaited probe's deadline anew: its small wait, and the
  // allowance for its bytes and those ahead of it at the pace known now.
  void RefitDeadlines();

  EchoEngine& engine_;
  IpAddress destination_;
  std::chrono::milliseconds probe_timeout_;
  std::vector<ProbeRecord>& records_;
  // What carries the probes, and to which port.
  ProbeProtocol protocol_;
  std::uint16_t port_;
  TimePoint start_{};
  bool stamp_sends_ = false;

  std::map<ProbeId, std::size_t> outstanding_;  // id -> record
  std::map<ProbeId, std::size_t> given_up_;     // timed out here, not yet in the engine
  std::map<ProbeId, TimePoint> deadline_;
  // What each awaited probe waits without the allowance for bytes.
  std::map<ProbeId, std::chrono::microseconds> small_wait_;
  // The pace of the path's bytes, and the bytes ahead of each record's
  // probe on its slowest link, as the last refit had them.
  PacketWait packet_wait_;
  std::vector<std::uint64_t> bytes_ahead_;
  std::map<std::size_t, std::optional<BatchId>> batch_of_;
  std::vector<Batch> batches_;

  bool have_rtt_ = false;
  std::chrono::microseconds srtt_{0};
  std::chrono::microseconds rttvar_{0};
  std::chrono::microseconds max_rtt_{0};
  std::chrono::microseconds min_rtt_{0};
};

template <typename Finish>
void ProbeLedger::Settle(const std::vector<FinishedProbe>& finished, Finish&& finish) {
  for (const FinishedProbe& probe : finished) {
    if (const std::optional<std::size_t> index = Claim(probe.id))
      finish(*index, probe.outcome);
    else
      Late(probe.id, probe.outcome);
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
