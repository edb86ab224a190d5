/*
 * Sends the probes, matches the engine's outcomes to their records and decides how long each probe
 * is awaited. A probe enters through Send, leaves the awaited ones through Claim or Expire, and is
 * then closed by Record. Record and a successful Late both learn from the answer and end in
 * RefitDeadlines, so the deadlines of the probes still out follow the latest estimate. Records are
 * only appended here, which lets an index tie ids, batches and queue bytes together. Begin has to
 * set the start before the first Send, as send times and deadlines are counted from it.
 */
#include "path/ProbeLedger.h"

#include <algorithm>

#include "path/ProbeQueue.h"

namespace quarnel::path {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Send and Record both ask this, so small_pending rises and falls by the same probes.
bool IsSmall(ProbePurpose purpose) {
  return purpose == ProbePurpose::kReachability || purpose == ProbePurpose::kControl ||
         purpose == ProbePurpose::kHop;
}

// A router's error counts as much as a reply; silence, a refusal, a local error or a probe that
// never left does not.
bool Answered(const EchoOutcome& outcome) {
  return outcome.kind != EchoOutcomeKind::kTimeout && outcome.kind != EchoOutcomeKind::kRefused &&
         outcome.kind != EchoOutcomeKind::kLocalError && outcome.sent;
}

// The engine and the record vector are held by reference and must outlive the ledger. The port's
// initializer reads protocol_, so protocol_ has to stay declared before port_.
ProbeLedger::ProbeLedger(EchoEngine& engine, const DiagnosisRequest& request,
                         std::vector<ProbeRecord>& records)
    : engine_(engine),
      destination_(request.address),
      probe_timeout_(std::max(request.probe_timeout, milliseconds(1))),
      records_(records),
      protocol_(request.protocol.value_or(ProbeProtocol::kIcmp)),
      port_(protocol_ == ProbeProtocol::kIcmp ? std::uint16_t{0} : request.port) {}

microseconds ProbeLedger::Since(TimePoint at) const {
  return duration_cast<microseconds>(at - start_);
}

microseconds ProbeLedger::Rto(std::uint8_t ttl) const {
  if (!have_rtt_)
    return probe_timeout_;
  // After a single answer of 40 ms, srtt_ is 40 and rttvar_ 20, so the wait is 40 + 80 = 120 ms if
  // the clock granularity is no more than 80 ms. The max_rtt_ term keeps the wait above the
  // slowest sample once the variance has shrunk.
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
  // packet_size counts the headers too and must be at least as large as they are, or the unsigned
  // result wraps.
  record.payload_size = packet_size - EchoHeaderBytes(destination_.family);
  record.dont_fragment = true;
  record.ttl = ttl;
  record.protocol = protocol_;
  record.port = port_;
  const TimePoint now = engine_.Now();
  EchoRequest request;
  request.destination = destination_;
  request.payload_size = record.payload_size;
  request.dont_fragment = true;
  request.ttl = ttl;
  request.protocol = protocol_;
  request.port = port_;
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
  // Taken from the estimate at this moment. Later answers leave it alone, except that the very
  // first one may shorten it.
  small_wait_[record.id] = Rto(ttl);
  batch_of_[index] = batch;
  if (batch && IsSmall(purpose)) {
    ++batches_[*batch].small_pending;
    batches_[*batch].small.push_back(index);
  }
  // Comes after outstanding_ and small_wait_ are filled, because it gives the new probe the
  // deadline that Expire and NextDeadline look up with at().
  RefitDeadlines();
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
  // Collected first and erased afterwards: erasing from outstanding_ within the loop would
  // invalidate its iterator. The deadline_ entry stays until Record removes it.
  std::vector<ProbeId> expired;
  for (const auto& [id, index] : outstanding_) {
    if (deadline_.at(id) <= now)
      expired.push_back(id);
  }
  std::vector<std::size_t> indices;
  for (ProbeId id : expired) {
    indices.push_back(outstanding_.at(id));
    given_up_.emplace(id, outstanding_.at(id));
    outstanding_.erase(id);
    small_wait_.erase(id);
  }
  return indices;
}

bool ProbeLedger::Late(ProbeId id, const EchoOutcome& outcome) {
  const auto it = given_up_.find(id);
  if (it == given_up_.end())
    return false;
  const std::size_t index = it->second;
  given_up_.erase(it);
  if (!Answered(outcome) || outcome.round_trip.count() <= 0)
    return false;
  ProbeRecord& record = records_[index];
  // Only this field changes: the recorded outcome and the batch's counts stay as they were. It is
  // set before RefitDeadlines, which reads it to end the probe's hold on the queue.
  record.late_answer = outcome.round_trip;
  if (outcome.kind == EchoOutcomeKind::kReply)
    packet_wait_.Outran(OutBytes(record), BackBytes(record),
                        index < bytes_ahead_.size() ? bytes_ahead_[index] : 0, outcome.round_trip);
  Learn(index, outcome);
  RefitDeadlines();
  return true;
}

void ProbeLedger::ObserveRtt(microseconds rtt) {
  if (!have_rtt_) {
    have_rtt_ = true;
    srtt_ = rtt;
    rttvar_ = rtt / 2;
    max_rtt_ = rtt;
    min_rtt_ = rtt;
    // Probes sent before the first answer wait as long as later ones do.
    for (const auto& [id, index] : outstanding_) {
      microseconds& wait = small_wait_[id];
      wait = std::min(wait, Rto(records_[index].ttl));
    }
  } else {
    // The variance is updated first, against the old srtt_. With 40 and 20 ms from the first
    // answer, a sample of 56 ms gives (3 * 20 + 16) / 4 = 19 and then (7 * 40 + 56) / 8 = 42 ms.
    rttvar_ = (3 * rttvar_ + (srtt_ > rtt ? srtt_ - rtt : rtt - srtt_)) / 4;
    srtt_ = (7 * srtt_ + rtt) / 8;
    max_rtt_ = std::max(max_rtt_, rtt);
    min_rtt_ = std::min(min_rtt_, rtt);
  }
}

// A 1500-byte UDP probe to the destination is thus counted with 576 bytes back over IPv4 and 1280
// over IPv6, while an ICMP echo brings back its full 1500.
std::uint32_t ProbeLedger::BackBytes(const ProbeRecord& record) const {
  const bool v4 = destination_.family == AddressFamily::kIPv4;
  // What an ICMP error quotes at most: the whole error within 576 bytes
  // (IPv4) or IPv6's minimum MTU.
  const std::uint32_t error =
      std::min<std::uint32_t>(record.packet_size + (v4 ? 28 : 48), v4 ? 576 : 1280);
  if (record.ttl < kFullTtl)
    return error;  // a router's "time exceeded"
  switch (record.protocol) {
    case ProbeProtocol::kIcmp:
      return record.packet_size;
    case ProbeProtocol::kUdp:
      return error;  // "port unreachable"
    default:
      return v4 ? 40 : 60;  // a bare SYN-ACK or reset
  }
}

// Goes through all records, not just the awaited ones, since a probe given up on still holds up
// those behind it. A probe sent at 100 ms with a small wait of 120 ms and an allowance of 30 ms
// gets its deadline 250 ms after the start.
void ProbeLedger::RefitDeadlines() {
  std::vector<QueuedProbe> queue(records_.size());
  for (std::size_t i = 0; i < records_.size(); ++i) {
    const ProbeRecord& record = records_[i];
    QueuedProbe& probe = queue[i];
    probe.departure = record.sent_at;
    if (record.finished && !record.sent)
      continue;  // never on the wire
    probe.bytes = OutBytes(record) + BackBytes(record);
    EchoOutcome outcome;
    outcome.kind = record.outcome;
    outcome.sent = record.sent;
    if (record.finished && Answered(outcome))
      probe.answered_at = record.sent_at + record.round_trip;
    else if (record.late_answer.count() > 0)
      probe.answered_at = record.sent_at + record.late_answer;
  }
  bytes_ahead_ = BytesAhead(queue, packet_wait_.MicrosPerByte());
  for (const auto& [id, index] : outstanding_) {
    const ProbeRecord& record = records_[index];
    deadline_[id] =
        start_ + record.sent_at + small_wait_.at(id) +
        packet_wait_.Allowance(OutBytes(record), BackBytes(record), bytes_ahead_[index]);
  }
}

void ProbeLedger::Learn(std::size_t index, const EchoOutcome& outcome) {
  const ProbeRecord& record = records_[index];
  // The destination's answers tell the pace of the path's bytes.
  if (outcome.kind == EchoOutcomeKind::kReply && outcome.round_trip.count() > 0)
    packet_wait_.Observe(OutBytes(record), BackBytes(record), outcome.round_trip);
  // Until the destination has answered, a router's quicker error says
  // nothing of how long its echoes take. What the probe's bytes and the
  // queue ahead of it took is not the path's round trip: left out, yet
  // never below the fastest answer so far.
  if (Answered(outcome) && outcome.round_trip.count() > 0 &&
      (have_rtt_ || outcome.kind == EchoOutcomeKind::kReply)) {
    microseconds rtt = outcome.round_trip;
    if (have_rtt_) {
      const std::uint32_t small =
          2 * (EchoHeaderBytes(destination_.family) + static_cast<std::uint32_t>(kSmallPayload));
      const std::uint32_t bytes = OutBytes(record) + BackBytes(record);
      const double own = bytes > small ? static_cast<double>(bytes - small) : 0.0;
      const double ahead =
          index < bytes_ahead_.size() ? static_cast<double>(bytes_ahead_[index]) : 0.0;
      const auto spent =
          microseconds(static_cast<std::int64_t>(packet_wait_.MicrosPerByte() * (own + ahead)));
      // With 30 ms spent on bytes, an answer after 75 ms counts as 45 ms. With 50 ms spent it
      // would be 25 ms, and a min_rtt_ of 40 ms lifts it to 40.
      rtt = std::max(rtt - std::min(spent, rtt), min_rtt_);
    }
    ObserveRtt(rtt);
  }
}

// The index must already be off outstanding_, by Claim or Expire: its small_wait_ entry goes here,
// and RefitDeadlines would throw on an awaited probe without one.
void ProbeLedger::Record(std::size_t index, const EchoOutcome& outcome) {
  ProbeRecord& record = records_[index];
  deadline_.erase(record.id);
  small_wait_.erase(record.id);
  record.finished = true;
  record.sent = outcome.sent;
  record.outcome = outcome.kind;
  record.round_trip = outcome.round_trip;
  record.from = outcome.from;
  record.next_hop_mtu = outcome.next_hop_mtu;
  record.too_big_locally = outcome.too_big_locally;
  Learn(index, outcome);
  const std::optional<BatchId> batch = batch_of_[index];
  if (IsSmall(record.purpose) && batch) {
    Batch& b = batches_[*batch];
    --b.small_pending;
    // Other errors settle the echo without counting as an answer, although Answered() accepts
    // them.
    if (outcome.kind == EchoOutcomeKind::kReply || outcome.kind == EchoOutcomeKind::kTimeExceeded)
      ++b.small_answered;
  }
  RefitDeadlines();
}

std::optional<BatchId> ProbeLedger::BatchOf(std::size_t index) const {
  auto it = batch_of_.find(index);
  return it == batch_of_.end() ? std::nullopt : it->second;
}

bool ProbeLedger::AnsweredBehind(std::size_t index) const {
  const std::optional<BatchId> batch = BatchOf(index);
  if (!batch)
    return false;
  // The burst ends at the first gap between two sends.
  std::size_t burst_end = index + 1;
  // If probes 4, 5 and 6 follow each other within kBurstGap and 7 leaves later, then burst_end is
  // 7 for index 4, and only small echoes 5 and 6 can count.
  while (burst_end < records_.size() &&
         records_[burst_end].sent_at - records_[burst_end - 1].sent_at < kBurstGap)
    ++burst_end;
  for (std::size_t small : batches_[*batch].small) {
    const ProbeRecord& record = records_[small];
    if (small > index && small < burst_end && record.finished &&
        (record.outcome == EchoOutcomeKind::kReply ||
         record.outcome == EchoOutcomeKind::kTimeExceeded))
      return true;
  }
  return false;
}

bool ProbeLedger::Awaiting(ProbePurpose purpose) const {
  return std::any_of(outstanding_.begin(), outstanding_.end(),
                     [&](const auto& entry) { return records_[entry.second].purpose == purpose; });
}

// Walks outstanding_ rather than deadline_, which may still hold an expired probe that Record has
// not closed.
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
  // A probe already given up on keeps its record as it is; only the engine stops listening for it.
  if (given_up_.erase(id) != 0)
    engine_.Cancel(id);
  if (outstanding_.erase(id) == 0)
    return;
  deadline_.erase(id);
  small_wait_.erase(id);
  engine_.Cancel(id);
  records_[index].cancelled = true;
}

void ProbeLedger::CancelAll() {
  for (const auto& [id, index] : outstanding_) {
    engine_.Cancel(id);
    records_[index].cancelled = true;
  }
  for (const auto& [id, index] : given_up_)
    engine_.Cancel(id);
  outstanding_.clear();
  given_up_.clear();
  deadline_.clear();
  small_wait_.clear();
}

}  // namespace quarnel::path
