#include "path/ProbeLedger.h"

#include <algorithm>

namespace quarnel::path {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

bool IsSmall(ProbePurpose purpose) {
  return purpose == ProbePurpose::kReachability || purpose == ProbePurpose::kControl ||
         purpose == ProbePurpose::kHop;
}

bool Answered(const EchoOutcome& outcome) {
  return outcome.kind != EchoOutcomeKind::kTimeout && outcome.kind != EchoOutcomeKind::kRefused &&
         outcome.kind != EchoOutcomeKind::kLocalError && outcome.sent;
}

ProbeLedger::ProbeLedger(EchoEngine& engine, const DiagnosisRequest& request,
                         std::vector<ProbeRecord>& records)
    : engine_(engine),
      destination_(request.address),
      probe_timeout_(std::max(request.probe_timeout, milliseconds(1))),
      records_(records) {}

microseconds ProbeLedger::Since(TimePoint at) const {
  return duration_cast<microseconds>(at - start_);
}

microseconds ProbeLedger::Rto(std::uint8_t ttl) const {
  if (!have_rtt_)
    return probe_timeout_;
  microseconds rto =
      std::max(srtt_ + std::max(kClockGranularity, 4 * rttvar_), max_rtt_ + kClockGranularity);
  if (ttl < kFullTtl)
    rto = std::max<microseconds>(rto, kTimeoutFloor);
  return std::min<microseconds>(probe_timeout_, rto);
}

BatchId ProbeLedger::NewBatch() {
  batches_.emplace_back();
  return static_cast<BatchId>(batches_.size() - 1);
}

std::size_t ProbeLedger::Send(ProbePurpose purpose, std::uint32_t packet_size, std::uint8_t ttl,
                              std::optional<BatchId> batch) {
  ProbeRecord record;
  record.purpose = purpose;
  record.packet_size = packet_size;
  record.payload_size = packet_size - EchoHeaderBytes(destination_.family);
  record.dont_fragment = true;
  record.ttl = ttl;
  const TimePoint now = engine_.Now();
  EchoRequest request;
  request.destination = destination_;
  request.payload_size = record.payload_size;
  request.dont_fragment = true;
  request.ttl = ttl;
  request.timeout = probe_timeout_;
  request.transmit_stamp = stamp_sends_;
  record.id = engine_.Send(request);
  // An engine that keeps a rate may hold the request back: the wait for
  // its answer starts when it leaves.
  const TimePoint departure = std::max(now, engine_.Departure(record.id));
  record.sent_at = Since(departure);
  const std::size_t index = records_.size();
  records_.push_back(record);
  outstanding_.emplace(record.id, index);
  deadline_[record.id] = departure + Rto(ttl);
  batch_of_[index] = batch;
  if (batch && IsSmall(purpose))
    ++batches_[*batch].small_pending;
  return index;
}

std::optional<std::size_t> ProbeLedger::Claim(ProbeId id) {
  auto it = outstanding_.find(id);
  if (it == outstanding_.end())
    return std::nullopt;
  const std::size_t index = it->second;
  outstanding_.erase(it);
  return index;
}

std::vector<std::size_t> ProbeLedger::Expire() {
  const TimePoint now = engine_.Now();
  std::vector<ProbeId> expired;
  for (const auto& [id, index] : outstanding_) {
    if (deadline_.at(id) <= now)
      expired.push_back(id);
  }
  std::vector<std::size_t> indices;
  for (ProbeId id : expired) {
    indices.push_back(outstanding_.at(id));
    outstanding_.erase(id);
    engine_.Cancel(id);
  }
  return indices;
}

void ProbeLedger::ObserveRtt(microseconds rtt) {
  if (!have_rtt_) {
    have_rtt_ = true;
    srtt_ = rtt;
    rttvar_ = rtt / 2;
    max_rtt_ = rtt;
    // Probes sent before the first answer wait as long as later ones do.
    for (const auto& [id, index] : outstanding_) {
      const TimePoint sent = start_ + records_[index].sent_at;
      deadline_[id] = std::min(deadline_[id], sent + Rto(records_[index].ttl));
    }
  } else {
    rttvar_ = (3 * rttvar_ + (srtt_ > rtt ? srtt_ - rtt : rtt - srtt_)) / 4;
    srtt_ = (7 * srtt_ + rtt) / 8;
    max_rtt_ = std::max(max_rtt_, rtt);
  }
}

void ProbeLedger::Record(std::size_t index, const EchoOutcome& outcome) {
  ProbeRecord& record = records_[index];
  deadline_.erase(record.id);
  record.finished = true;
  record.sent = outcome.sent;
  record.outcome = outcome.kind;
  record.round_trip = outcome.round_trip;
  record.from = outcome.from;
  record.next_hop_mtu = outcome.next_hop_mtu;
  record.too_big_locally = outcome.too_big_locally;
  // Until the destination has answered, a router's quicker error says
  // nothing of how long its echoes take.
  if (Answered(outcome) && outcome.round_trip.count() > 0 &&
      (have_rtt_ || outcome.kind == EchoOutcomeKind::kReply))
    ObserveRtt(outcome.round_trip);
  const std::optional<BatchId> batch = batch_of_[index];
  if (IsSmall(record.purpose) && batch) {
    Batch& b = batches_[*batch];
    --b.small_pending;
    if (outcome.kind == EchoOutcomeKind::kReply || outcome.kind == EchoOutcomeKind::kTimeExceeded)
      ++b.small_answered;
  }
}

std::optional<BatchId> ProbeLedger::BatchOf(std::size_t index) const {
  auto it = batch_of_.find(index);
  return it == batch_of_.end() ? std::nullopt : it->second;
}

bool ProbeLedger::Awaiting(ProbePurpose purpose) const {
  return std::any_of(outstanding_.begin(), outstanding_.end(),
                     [&](const auto& entry) { return records_[entry.second].purpose == purpose; });
}

std::optional<TimePoint> ProbeLedger::NextDeadline() const {
  std::optional<TimePoint> next;
  for (const auto& [id, index] : outstanding_) {
    const TimePoint at = deadline_.at(id);
    if (!next || at < *next)
      next = at;
  }
  return next;
}

void ProbeLedger::Drop(std::size_t index) {
  const ProbeId id = records_[index].id;
  if (outstanding_.erase(id) == 0)
    return;
  deadline_.erase(id);
  engine_.Cancel(id);
  records_[index].cancelled = true;
}

void ProbeLedger::CancelAll() {
  for (const auto& [id, index] : outstanding_) {
    engine_.Cancel(id);
    records_[index].cancelled = true;
  }
  outstanding_.clear();
  deadline_.clear();
}

}  // namespace quarnel::path
