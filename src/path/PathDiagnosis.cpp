#include "path/PathDiagnosis.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace quarnel::path {
namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using TimePoint = EngineClock::time_point;

// A small echo's payload: what ping sends.
constexpr std::size_t kSmallPayload = 56;
// Echoes sent at the start: one lost echo must not make a host look silent.
constexpr int kReachabilityEchoes = 3;
// A size counts as too big only after this many silent tries while small
// echoes beside them were answered (RFC 8899's MAX_PROBES)...
constexpr int kMaxProbes = 3;
// ...and is given up on as too big after this many tries in all, however
// many of them were lost together with their small echoes.
constexpr int kMaxTries = 8;
// The shortest wait for any probe: errors from a router's slow path can take
// far longer than an echo on a fast link.
constexpr milliseconds kTimeoutFloor{250};
// Retries of a silent size wait this much longer after each silence than
// the last one did, so that a router whose ICMP errors are rate-limited gets
// time to earn the next one.
constexpr milliseconds kRetryBackoff{250};
// A run whose answers contradict each other starts over at most this often.
constexpr int kMaxRestarts = 2;
// Echoes of each kind sent to tell size-dependent loss from plain loss: it
// is called that when at least this many more large ones than small ones
// are lost, and at least twice as many. On a path that loses a third of all
// echoes, both ways, that happens by chance in about one run of a hundred; a
// path that loses three in four large echoes and no small one is told in 98
// runs of a hundred.
constexpr int kLossSample = 12;
constexpr int kLossMargin = 6;
// At most this many TTL-limited probes are in flight at once.
constexpr std::size_t kHopWindow = 16;
// Links' usual MTUs: jumbo frames, Ethernet, PPPoE, IP-in-IP, the common
// tunnels over Ethernet (VXLAN, GRE, WireGuard), IPv6's minimum, IPv4's
// smallest that every host must take.
constexpr std::uint32_t kCommonMtus[] = {9000, 1500, 1492, 1480, 1460, 1450,
                                         1440, 1420, 1400, 1380, 1280, 576};
// Probes that are not meant to expire on the way.
constexpr std::uint8_t kFullTtl = 64;
// Where no reply told how far the host is, routers are looked for this far.
constexpr int kUnknownDistance = 16;
// The routers looked for at once, before the host's distance is known.
constexpr int kEarlySweep = 8;
// A host is taken as silent after this many rounds of small echoes, sent
// this far apart while none is answered.
constexpr int kReachabilityRounds = 3;
constexpr milliseconds kReachabilitySpacing{500};
// The longest wait between two tries of a size.
constexpr milliseconds kMaxBackoff{1000};
// Small echoes beside each retry: one lost with its size probe is common on
// a lossy path, two far less so.
constexpr int kControlsPerRetry = 2;

std::uint32_t LargestDatagram(AddressFamily family) {
  // IPv4's total length counts its header; IPv6's payload length does not.
  return family == AddressFamily::kIPv4 ? 65535 : 65535 + 40;
}

std::uint32_t SmallestMtu(AddressFamily family) {
  return family == AddressFamily::kIPv4 ? 68 : 1280;
}

// The distance of a host from the TTL its reply arrived with, assuming the
// common initial values.
std::uint8_t DistanceFromReplyTtl(std::uint8_t reply_ttl) {
  int initial = 255;
  if (reply_ttl <= 64)
    initial = 64;
  else if (reply_ttl <= 128)
    initial = 128;
  return static_cast<std::uint8_t>(std::clamp(initial - reply_ttl + 1, 1, 255));
}

// Large and small echoes sent together to tell size-dependent loss from
// loss. At namespace scope: clang cannot default-construct a nested class
// with member initializers inside std::optional while the outer class is
// still incomplete.
struct LossSample {
  std::uint32_t batch = 0;
  int large_sent = 0, large_lost = 0, small_sent = 0, small_lost = 0;
  int pending = 0;
};

}  // namespace

class PathDiagnosis::Impl {
 public:
  Impl(EchoEngine& engine, DiagnosisRequest request) : engine_(engine) {
    report_.request = std::move(request);
    family_ = report_.request.address.family;
    header_ = HeaderBytes(family_);
    small_ = header_ + static_cast<std::uint32_t>(kSmallPayload);
  }

  ~Impl() { CancelAll(); }

  void Start() {
    if (started_)
      return;
    started_ = true;
    start_ = engine_.Now();
    report_.interface_mtu = engine_.InterfaceMtu(report_.request.address);
    report_.interface_name = engine_.InterfaceName(report_.request.address);
    const std::uint32_t batch = NewBatch();
    for (int i = 0; i < kReachabilityEchoes; ++i)
      SendProbe(ProbePurpose::kReachability, small_, kFullTtl, batch);
    reachability_rounds_ = 1;
    StartSearch(batch);
    // The nearer routers too, before their distance is known: most paths
    // are that short, and their names are then in with the first answers.
    QueueSweep(std::min<int>(kEarlySweep, report_.request.max_ttl));
    SendHopProbes();
    Plan();
    Update();
  }

  bool Advance(const std::vector<FinishedProbe>& finished) {
    if (!started_ || finished_)
      return false;
    changed_ = false;
    for (const FinishedProbe& probe : finished) {
      auto it = outstanding_.find(probe.id);
      if (it == outstanding_.end())
        continue;
      const std::size_t index = it->second;
      outstanding_.erase(it);
      Finish(index, probe.outcome);
    }
    ExpireOwnDeadlines();
    if (!finished_)
      Plan();
    Update();
    return changed_;
  }

  std::optional<TimePoint> NextWake() const {
    if (finished_)
      return std::nullopt;
    std::optional<TimePoint> wake;
    auto earlier = [&wake](TimePoint at) {
      if (!wake || at < *wake)
        wake = at;
    };
    for (const auto& [id, index] : outstanding_)
      earlier(deadline_.at(id));
    if (timer_)
      earlier(*timer_);
    return wake;
  }

  bool Finished() const { return finished_; }

  void Stop() {
    if (finished_)
      return;
    if (!started_) {
      started_ = true;
      start_ = engine_.Now();
    }
    report_.verdict.kind = VerdictKind::kStopped;
    End();
  }

  const PathReport& Report() const { return report_; }

 private:
  // What a size is known to do.
  struct SizeState {
    int tries = 0;
    int counted_silences = 0;  // silent while a small echo beside it was answered
    int pending = 0;
    bool passed = false;
    bool reported = false;  // a router said it was too big
    std::optional<TimePoint> retry_at;
    TimePoint last_silence{};
  };
  // How a failing bound was learnt.
  enum class FailedBy { kNone, kReport, kLocal, kSilence };
  struct TooBigReport {
    IpAddress from;
    std::uint32_t mtu = 0;
    std::uint32_t size = 0;
    std::size_t probe = 0;  // the record of the probe it answered
  };
  // Probes sent together: a size probe's silence counts only if a small echo
  // of its batch was answered, since then the path was carrying echoes.
  struct Batch {
    int small_pending = 0;
    int small_answered = 0;
  };
  // Large probes with a short TTL at one distance, for a black hole's hop.
  struct LocateState {
    int tries = 0;
    int counted_silences = 0;
    int pending = 0;
    bool answered = false;  // a large probe drew "time exceeded" here
    std::optional<TimePoint> retry_at;
    // The try under way.
    bool has_control = false;
    bool control_answered = false;
    bool large_silent = false;
  };

  microseconds Since(TimePoint at) const { return duration_cast<microseconds>(at - start_); }

  milliseconds Rto() const {
    const milliseconds cap = std::max(report_.request.probe_timeout, milliseconds(1));
    if (!have_rtt_)
      return cap;
    const auto adaptive = duration_cast<milliseconds>(3 * max_rtt_) + milliseconds(1);
    return std::min(cap, std::max(kTimeoutFloor, adaptive));
  }

  std::uint32_t NewBatch() {
    batches_.emplace_back();
    return static_cast<std::uint32_t>(batches_.size() - 1);
  }

  bool IsSmall(ProbePurpose purpose) const {
    return purpose == ProbePurpose::kReachability || purpose == ProbePurpose::kControl ||
           purpose == ProbePurpose::kHop;
  }

  std::size_t SendProbe(ProbePurpose purpose, std::uint32_t packet_size, std::uint8_t ttl,
                        std::optional<std::uint32_t> batch) {
    ProbeRecord record;
    record.purpose = purpose;
    record.packet_size = packet_size;
    record.payload_size = packet_size - header_;
    record.dont_fragment = true;
    record.ttl = ttl;
    const TimePoint now = engine_.Now();
    record.sent_at = Since(now);
    EchoRequest request;
    request.destination = report_.request.address;
    request.payload_size = record.payload_size;
    request.dont_fragment = true;
    request.ttl = ttl;
    request.timeout = std::max(report_.request.probe_timeout, milliseconds(1));
    record.id = engine_.Send(request);
    const std::size_t index = report_.probes.size();
    report_.probes.push_back(record);
    outstanding_.emplace(record.id, index);
    deadline_[record.id] = now + Rto();
    batch_of_[index] = batch;
    if (batch && IsSmall(purpose))
      ++batches_[*batch].small_pending;
    changed_ = true;
    return index;
  }

  // --- what comes back ------------------------------------------------------

  void ObserveRtt(microseconds rtt) {
    if (!have_rtt_) {
      have_rtt_ = true;
      srtt_ = rtt;
      max_rtt_ = rtt;
      // Probes sent before the first answer wait as long as later ones do.
      for (const auto& [id, index] : outstanding_) {
        const TimePoint sent = start_ + report_.probes[index].sent_at;
        deadline_[id] = std::min(deadline_[id], sent + Rto());
      }
    } else {
      srtt_ = (7 * srtt_ + rtt) / 8;
      max_rtt_ = std::max(max_rtt_, rtt);
    }
    report_.round_trip = srtt_;
  }

  void Finish(std::size_t index, const EchoOutcome& outcome) {
    ProbeRecord& record = report_.probes[index];
    deadline_.erase(record.id);
    record.finished = true;
    record.sent = outcome.sent;
    record.outcome = outcome.kind;
    record.round_trip = outcome.round_trip;
    record.from = outcome.from;
    record.next_hop_mtu = outcome.next_hop_mtu;
    record.too_big_locally = outcome.too_big_locally;
    changed_ = true;
    const bool answered = outcome.kind != EchoOutcomeKind::kTimeout &&
                          outcome.kind != EchoOutcomeKind::kRefused &&
                          outcome.kind != EchoOutcomeKind::kLocalError && outcome.sent;
    // Until the destination has answered, a router's quicker error says
    // nothing of how long its echoes take.
    if (answered && outcome.round_trip.count() > 0 &&
        (have_rtt_ || outcome.kind == EchoOutcomeKind::kReply))
      ObserveRtt(outcome.round_trip);
    if (outcome.kind == EchoOutcomeKind::kTimeExceeded && outcome.from)
      NoteHop(record.ttl, *outcome.from);
    if (outcome.kind == EchoOutcomeKind::kReply) {
      if (outcome.from && !(*outcome.from == report_.request.address))
        report_.replier = outcome.from;
      if (record.ttl < kFullTtl)
        destination_distance_ = std::min<int>(destination_distance_, record.ttl);
      else if (outcome.reply_ttl != 0 && estimated_distance_ == 0)
        estimated_distance_ = DistanceFromReplyTtl(outcome.reply_ttl);
      if (!reachable_) {
        reachable_ = true;
        // A small echo with don't fragment set passes wherever a larger one does.
        pass_max_ = std::max(pass_max_, small_);
      }
    }
    OnResult(index, outcome);
  }

  void ExpireOwnDeadlines() {
    const TimePoint now = engine_.Now();
    std::vector<ProbeId> expired;
    for (const auto& [id, index] : outstanding_) {
      if (deadline_.at(id) <= now)
        expired.push_back(id);
    }
    for (ProbeId id : expired) {
      const std::size_t index = outstanding_.at(id);
      outstanding_.erase(id);
      engine_.Cancel(id);
      EchoOutcome outcome;
      outcome.kind = EchoOutcomeKind::kTimeout;
      outcome.sent = true;
      Finish(index, outcome);
    }
  }

  void OnResult(std::size_t index, const EchoOutcome& outcome) {
    const ProbeRecord& record = report_.probes[index];
    const std::optional<std::uint32_t> batch = batch_of_[index];
    if (IsSmall(record.purpose) && outcome.kind == EchoOutcomeKind::kTimeout)
      ++small_lost_;
    if (IsSmall(record.purpose) && batch) {
      Batch& b = batches_[*batch];
      --b.small_pending;
      if (outcome.kind == EchoOutcomeKind::kReply || outcome.kind == EchoOutcomeKind::kTimeExceeded)
        ++b.small_answered;
    }
    if (hop_probes_.erase(index) > 0)
      --hop_pending_;
    if (loss_probes_.erase(index) > 0) {
      OnLossSample(true, outcome);
    } else if (locate_controls_.erase(index) > 0) {
      OnLocateProbe(record.ttl, true, outcome);
    } else {
      switch (record.purpose) {
        case ProbePurpose::kReachability:
          OnReachability(outcome);
          break;
        case ProbePurpose::kSize:
        case ProbePurpose::kConfirm:
          OnSize(index, outcome);
          break;
        case ProbePurpose::kControl:
          if (loss_sample_ && batch && loss_sample_->batch == *batch)
            OnLossSample(false, outcome);
          break;
        case ProbePurpose::kHop:
          break;
        case ProbePurpose::kHopSize:
          OnLocateProbe(record.ttl, false, outcome);
          break;
      }
    }
    // A batch whose small echoes are all in judges its silent size probes.
    if (batch)
      JudgeBatch(*batch);
  }

  void OnReachability(const EchoOutcome& outcome) {
    if (outcome.kind == EchoOutcomeKind::kReply)
      return;
    if (!first_failure_ || outcome.kind != EchoOutcomeKind::kTimeout)
      first_failure_ = outcome;
  }

  // --- the size search ------------------------------------------------------

  void StartSearch(std::optional<std::uint32_t> batch) {
    const std::uint32_t largest = LargestDatagram(family_);
    top_ = report_.interface_mtu != 0 ? std::min(report_.interface_mtu, largest) : largest;
    top_ = std::max(top_, small_);
    pass_max_ = reachable_ ? small_ : 0;
    fail_min_ = 0;
    failed_by_ = FailedBy::kNone;
    sizes_.clear();
    reports_.clear();
    report_.phase = reachable_ ? Phase::kSearching : Phase::kReachability;
    if (!batch) {
      batch = NewBatch();
      SendProbe(ProbePurpose::kControl, small_, kFullTtl, batch);
    }
    SendSize(top_, *batch);
    // The MTUs that links commonly have, all at once: on a path whose
    // routers report, the first round trip then finds nearly every narrowing
    // at once rather than one router per round trip.
    // With one byte more beside each, the usual case is confirmed in that
    // same round trip.
    for (std::uint32_t mtu : kCommonMtus) {
      if (mtu < top_ && mtu > small_ && mtu >= SmallestMtu(family_)) {
        SendSize(mtu, *batch);
        SendSize(mtu + 1, *batch, ProbePurpose::kConfirm);
      }
    }
  }

  void SendSize(std::uint32_t size, std::uint32_t batch,
                ProbePurpose purpose = ProbePurpose::kSize) {
    SizeState& state = sizes_[size];
    ++state.tries;
    ++state.pending;
    state.retry_at.reset();
    const std::size_t index = SendProbe(purpose, size, kFullTtl, batch);
    generation_of_[index] = generation_;
  }

  std::uint32_t FailMin() const {
    return fail_min_ != 0 ? fail_min_ : LargestDatagram(family_) + 1;
  }

  void MarkPassed(std::uint32_t size, std::size_t index) {
    if (size >= FailMin() && failed_by_ != FailedBy::kSilence) {
      Contradiction(pass_max_);
      return;
    }
    for (const TooBigReport& r : reports_) {
      if (r.mtu < size) {
        // A router said it cannot carry this size. Whichever was sent later
        // tells what the path is now.
        Contradiction(r.probe > index ? size : r.mtu);
        return;
      }
    }
    if (size >= FailMin()) {
      // Three silences did not make a size too big after all.
      fail_min_ = 0;
      failed_by_ = FailedBy::kNone;
      for (const auto& [s, state] : sizes_) {
        if (s > size && state.counted_silences >= kMaxProbes && !state.passed) {
          fail_min_ = s;
          failed_by_ = FailedBy::kSilence;
          break;
        }
      }
    }
    pass_max_ = std::max(pass_max_, size);
  }

  void MarkFailed(std::uint32_t size, FailedBy how) {
    if (size <= pass_max_) {
      if (how != FailedBy::kSilence)
        Contradiction(pass_max_);
      return;
    }
    if (size < FailMin() || (size == FailMin() && how != FailedBy::kSilence)) {
      fail_min_ = size;
      failed_by_ = how;
    }
  }

  void OnSize(std::size_t index, const EchoOutcome& outcome) {
    const std::uint32_t size = report_.probes[index].packet_size;
    const std::size_t generation = generation_of_.count(index) ? generation_of_[index] : 0;
    if (generation != generation_)
      return;
    SizeState& state = sizes_[size];
    state.pending = std::max(0, state.pending - 1);
    switch (outcome.kind) {
      case EchoOutcomeKind::kReply:
        state.passed = true;
        MarkPassed(size, index);
        break;
      case EchoOutcomeKind::kTooBig:
        if (outcome.too_big_locally || !outcome.from) {
          MarkFailed(size, FailedBy::kLocal);
          if (outcome.next_hop_mtu >= SmallestMtu(family_) && outcome.next_hop_mtu < size)
            Hint(outcome.next_hop_mtu);
        } else {
          state.reported = true;
          OnTooBigReport(size, index, outcome);
        }
        break;
      case EchoOutcomeKind::kRefused:
        if (outcome.refusal == Refusal::kBadSize) {
          MarkFailed(size, FailedBy::kLocal);
        } else {
          Fatal(outcome);
        }
        break;
      case EchoOutcomeKind::kLocalError:
        Fatal(outcome);
        break;
      case EchoOutcomeKind::kTimeout:
        // Judged with its batch's small echoes.
        pending_silence_.insert(index);
        break;
      case EchoOutcomeKind::kUnreachable:
      case EchoOutcomeKind::kTimeExceeded:
      case EchoOutcomeKind::kParameterProblem:
        // Something on the path refused this size while small echoes pass.
        ++state.counted_silences;
        AfterSilence(size, state);
        break;
    }
  }

  void OnTooBigReport(std::uint32_t size, std::size_t index, const EchoOutcome& outcome) {
    const std::uint32_t mtu = outcome.next_hop_mtu;
    const bool valid = mtu >= SmallestMtu(family_) && mtu < size;
    if (valid && mtu < pass_max_) {
      // A router now says it cannot carry what passed before.
      Contradiction(CarriedBefore());
      return;
    }
    MarkFailed(size, FailedBy::kReport);
    if (!valid)
      return;
    reports_.push_back(TooBigReport{*outcome.from, mtu, size, index});
    Hint(mtu);
  }

  void Hint(std::uint32_t mtu) {
    if (mtu >= pass_max_ && mtu < FailMin())
      hints_.insert(mtu);
  }

  void JudgeBatch(std::uint32_t batch) {
    Batch& b = batches_[batch];
    if (b.small_pending > 0)
      return;
    for (auto it = pending_silence_.begin(); it != pending_silence_.end();) {
      const std::size_t index = *it;
      if (batch_of_[index] != batch) {
        ++it;
        continue;
      }
      it = pending_silence_.erase(it);
      const std::uint32_t size = report_.probes[index].packet_size;
      SizeState& state = sizes_[size];
      if (b.small_answered > 0)
        ++state.counted_silences;
      AfterSilence(size, state);
    }
  }

  void AfterSilence(std::uint32_t size, SizeState& state) {
    state.last_silence = engine_.Now();
    if (state.passed)
      return;
    if (state.counted_silences >= kMaxProbes || state.tries >= kMaxTries) {
      MarkFailed(size, FailedBy::kSilence);
      return;
    }
    if (state.pending == 0)
      state.retry_at = engine_.Now() + Backoff(state.tries);
  }

  // Unresolved sizes: sent, silent, not yet counted as too big.
  bool Unresolved(std::uint32_t size, const SizeState& state) const {
    return !state.passed && size > pass_max_ && size < FailMin() &&
           state.counted_silences < kMaxProbes && state.tries < kMaxTries;
  }

  void PlanSearch() {
    // Only the smallest undecided size matters next: once it is too big,
    // every larger one is too.
    for (auto& [size, state] : sizes_) {
      if (!Unresolved(size, state)) {
        state.retry_at.reset();
        continue;
      }
      if (state.pending > 0 || PendingSilences(size) > 0)
        return;
      const TimePoint now = engine_.Now();
      if (state.retry_at && *state.retry_at > now) {
        Arm(*state.retry_at);
        return;
      }
      const std::uint32_t batch = NewBatch();
      for (int i = 0; i < kControlsPerRetry; ++i)
        SendProbe(ProbePurpose::kControl, small_, kFullTtl, batch);
      SendSize(size, batch);
      return;
    }
    if (pass_max_ == 0)
      return;  // the first answers are not in yet
    if (pass_max_ >= LargestDatagram(family_) || pass_max_ + 1 >= FailMin()) {
      if (!VerifyBound())
        Converged();
      return;
    }
    // A router's next-hop MTU is the best next guess: try it, and one byte
    // more to confirm it, in one round trip.
    while (!hints_.empty()) {
      const std::uint32_t hint = *hints_.begin();
      hints_.erase(hints_.begin());
      if (hint < pass_max_ || hint >= FailMin() || hint + 1 >= FailMin())
        continue;
      const std::uint32_t batch = NewBatch();
      if (hint > pass_max_)
        SendSize(hint, batch);
      if (hint + 1 < FailMin())
        SendSize(hint + 1, batch, ProbePurpose::kConfirm);
      report_.phase = Phase::kConfirming;
      return;
    }
    if (pass_max_ == top_ && top_ < LargestDatagram(family_) && fail_min_ == 0) {
      // The largest size this host should send passed: one byte more must be
      // refused here, unless don't fragment is not honoured on the way out.
      const std::uint32_t batch = NewBatch();
      SendSize(top_ + 1, batch, ProbePurpose::kConfirm);
      report_.phase = Phase::kConfirming;
      return;
    }
    if (fail_min_ == 0) {
      // Nothing has failed yet above what passed: try the largest datagram.
      const std::uint32_t batch = NewBatch();
      SendProbe(ProbePurpose::kControl, small_, kFullTtl, batch);
      SendSize(LargestDatagram(family_), batch);
      return;
    }
    // No report to follow: split what is left in four, three sizes at once.
    const std::uint32_t low = pass_max_;
    const std::uint32_t high = FailMin();
    std::vector<std::uint32_t> next;
    if (high - low - 1 <= 3) {
      for (std::uint32_t size = low + 1; size < high; ++size)
        next.push_back(size);
    } else {
      for (std::uint32_t part = 1; part <= 3; ++part)
        next.push_back(low + (high - low) * part / 4);
    }
    const std::uint32_t batch = NewBatch();
    SendProbe(ProbePurpose::kControl, small_, kFullTtl, batch);
    for (std::uint32_t size : next) {
      if (size > low && size < high && !sizes_[size].passed)
        SendSize(size, batch, high - low - 1 <= 3 ? ProbePurpose::kConfirm : ProbePurpose::kSize);
    }
    report_.phase = high - low - 1 <= 3 ? Phase::kConfirming : Phase::kSearching;
  }

  // On a path that loses echoes, three silences of a size that passes are
  // not rare enough to rest the verdict on: the size just above the one
  // that passed needs twice as many. Says whether it is still being tried.
  bool VerifyBound() {
    if (failed_by_ != FailedBy::kSilence || small_lost_ == 0 || fail_min_ == 0)
      return false;
    SizeState& state = sizes_[fail_min_];
    if (state.passed || state.counted_silences >= 2 * kMaxProbes || state.tries >= 2 * kMaxTries)
      return false;
    if (state.pending > 0 || PendingSilences(fail_min_) > 0)
      return true;
    const TimePoint now = engine_.Now();
    if (!state.retry_at)
      state.retry_at = state.last_silence + Backoff(state.tries);
    if (*state.retry_at > now) {
      Arm(*state.retry_at);
      return true;
    }
    const std::uint32_t batch = NewBatch();
    for (int i = 0; i < kControlsPerRetry; ++i)
      SendProbe(ProbePurpose::kControl, small_, kFullTtl, batch);
    SendSize(fail_min_, batch, ProbePurpose::kConfirm);
    report_.phase = Phase::kConfirming;
    return true;
  }

  std::size_t PendingSilences(std::uint32_t size) const {
    std::size_t count = 0;
    for (std::size_t index : pending_silence_) {
      if (report_.probes[index].packet_size == size)
        ++count;
    }
    return count;
  }

  // What the path carried before a report that contradicts it: the
  // narrowest link that routers had named at or above what passed, or else
  // what passed.
  std::uint32_t CarriedBefore() const {
    std::uint32_t before = 0;
    for (const TooBigReport& r : reports_) {
      if (r.mtu >= pass_max_ && (before == 0 || r.mtu < before))
        before = r.mtu;
    }
    return before != 0 ? before : pass_max_;
  }

  // Answers that cannot all be true of one path: it changed. `previous` is
  // what it carried before.
  void Contradiction(std::uint32_t previous) {
    if (!contradicted_)
      previous_mtu_ = previous;
    contradicted_ = true;
  }

  void Restart() {
    contradicted_ = false;
    report_.verdict.previous_mtu = previous_mtu_;
    ++restarts_;
    path_changed_ = true;
    if (restarts_ > kMaxRestarts) {
      // The path keeps changing: say so with what passed last.
      Verdict& verdict = report_.verdict;
      verdict.kind = VerdictKind::kPathChanged;
      verdict.mtu = pass_max_;
      verdict.largest_passing = pass_max_;
      verdict.confirmed = false;
      End();
      return;
    }
    // Forget the search's answers in flight; their records stay.
    ++generation_;
    pending_silence_.clear();
    hints_.clear();
    loss_sample_.reset();
    locating_ = false;
    locate_.clear();
    report_.interface_mtu = engine_.InterfaceMtu(report_.request.address);
    StartSearch(std::nullopt);
    Stamp();
  }

  // --- once the search has converged ----------------------------------------

  void Converged() {
    if (!LossChecked()) {
      StartLossSample();
      return;
    }
    if (failed_by_ == FailedBy::kSilence && !ReportedMtu(pass_max_) && pass_max_ < top_) {
      if (!HopsKnown())
        return;
      if (!located_) {
        PlanLocate();
        return;
      }
    } else if (!reports_.empty() && !HopsKnown()) {
      return;
    }
    Conclude();
  }

  bool ReportedMtu(std::uint32_t mtu) const {
    return std::any_of(reports_.begin(), reports_.end(),
                       [mtu](const TooBigReport& r) { return r.mtu == mtu; });
  }

  // Whether a size was lost while small echoes passed, and yet was no
  // black hole's victim: it passed, or a router answered for it later, or a
  // larger size passed.
  bool Suspicious() const {
    for (const auto& [size, state] : sizes_) {
      if (state.counted_silences > 0 && (state.passed || state.reported || size <= pass_max_))
        return true;
    }
    return false;
  }

  bool LossChecked() const { return !Suspicious() || (loss_sample_ && loss_sample_->pending == 0); }

  void StartLossSample() {
    if (loss_sample_)
      return;
    loss_sample_.emplace();
    loss_sample_->batch = NewBatch();
    for (int i = 0; i < kLossSample; ++i) {
      SendProbe(ProbePurpose::kControl, small_, kFullTtl, loss_sample_->batch);
      SendProbe(ProbePurpose::kConfirm, pass_max_, kFullTtl, std::nullopt);
      loss_probes_.insert(report_.probes.size() - 1);
      ++loss_sample_->pending;
      ++loss_sample_->pending;
    }
    report_.phase = Phase::kConfirming;
  }

  void OnLossSample(bool large, const EchoOutcome& outcome) {
    LossSample& sample = *loss_sample_;
    --sample.pending;
    const bool lost = outcome.kind != EchoOutcomeKind::kReply;
    if (large) {
      ++sample.large_sent;
      sample.large_lost += lost ? 1 : 0;
    } else {
      ++sample.small_sent;
      sample.small_lost += lost ? 1 : 0;
    }
  }

  // --- where the path narrows -----------------------------------------------

  int Distance() const {
    if (destination_distance_ < 256)
      return destination_distance_;
    return estimated_distance_ != 0 ? estimated_distance_ : kUnknownDistance;
  }

  // Sends the TTL-limited small echoes that name the routers on the way,
  // and says whether what is needed of them is known.
  bool HopsKnown() {
    const int distance = std::min<int>(Distance(), report_.request.max_ttl + 1);
    QueueSweep(distance - 1);
    SendHopProbes();
    if (hop_pending_ > 0 || !hop_queue_.empty())
      return false;
    // Reporters not seen on the way: look again where the sweep drew nothing.
    bool missing = false;
    for (const TooBigReport& r : reports_) {
      if (TtlOf(r.from) == 0)
        missing = true;
    }
    if (missing && !hop_retried_) {
      hop_retried_ = true;
      for (int ttl = 1; ttl < distance; ++ttl) {
        if (!hop_address_.count(static_cast<std::uint8_t>(ttl)))
          hop_queue_.push_back(static_cast<std::uint8_t>(ttl));
      }
      if (destination_distance_ >= 256 && distance < report_.request.max_ttl) {
        // The reply's TTL may have told the distance short: look further.
        for (int ttl = distance; ttl < std::min<int>(distance + 4, report_.request.max_ttl + 1);
             ++ttl)
          hop_queue_.push_back(static_cast<std::uint8_t>(ttl));
      }
      SendHopProbes();
      return hop_pending_ == 0 && hop_queue_.empty();
    }
    return true;
  }

  // Asks for the routers up to `ttl` that have not been asked for yet.
  void QueueSweep(int ttl) {
    for (int next = swept_to_ + 1; next <= ttl; ++next)
      hop_queue_.push_back(static_cast<std::uint8_t>(next));
    swept_to_ = std::max(swept_to_, ttl);
  }

  void SendHopProbes() {
    while (!hop_queue_.empty() && hop_pending_ < kHopWindow) {
      const std::uint8_t ttl = hop_queue_.front();
      hop_queue_.erase(hop_queue_.begin());
      if (ttl >= destination_distance_)
        continue;
      const std::size_t index = SendProbe(ProbePurpose::kHop, small_, ttl, std::nullopt);
      hop_probes_.insert(index);
      ++hop_pending_;
    }
  }

  void NoteHop(std::uint8_t ttl, const IpAddress& address) {
    if (ttl == 0 || ttl >= 64)
      return;
    hop_address_[ttl] = address;
  }

  std::uint8_t TtlOf(const IpAddress& address) const {
    for (const auto& [ttl, known] : hop_address_) {
      if (known == address)
        return ttl;
    }
    return 0;
  }

  // The black hole's hop: large probes with every short TTL at once. One
  // whose TTL runs out before the narrowing router draws "time exceeded";
  // past it, large ones draw nothing while small ones still do.
  void PlanLocate() {
    report_.phase = Phase::kLocatingHop;
    const int distance = std::min<int>(Distance(), report_.request.max_ttl + 1);
    if (!locating_) {
      locating_ = true;
      if (distance <= 1) {
        FinishLocate(0, 0);
        return;
      }
      for (int ttl = 1; ttl < distance; ++ttl)
        SendLocate(static_cast<std::uint8_t>(ttl), false);
      return;
    }
    std::uint8_t last_answered = 0;
    for (const auto& [ttl, state] : locate_) {
      if (state.pending > 0)
        return;
      if (state.answered)
        last_answered = std::max(last_answered, ttl);
    }
    // The first TTL whose large probe drew nothing, past the last that drew
    // "time exceeded": make sure of its silence before naming it.
    const int first_silent = last_answered + 1;
    if (first_silent >= distance) {
      FinishLocate(last_answered, static_cast<std::uint8_t>(distance));
      return;
    }
    const auto ttl = static_cast<std::uint8_t>(first_silent);
    LocateState& state = locate_[ttl];
    if (state.counted_silences >= kMaxProbes || state.tries >= kMaxTries) {
      FinishLocate(last_answered, ttl);
      return;
    }
    const TimePoint now = engine_.Now();
    if (!state.retry_at)
      state.retry_at = now + Backoff(state.tries);
    if (*state.retry_at <= now)
      SendLocate(ttl, true);
    else
      Arm(*state.retry_at);
  }

  void SendLocate(std::uint8_t ttl, bool with_control) {
    LocateState& state = locate_[ttl];
    ++state.tries;
    state.retry_at.reset();
    state.large_silent = false;
    state.control_answered = false;
    state.has_control = with_control;
    if (with_control) {
      locate_controls_.insert(SendProbe(ProbePurpose::kHop, small_, ttl, std::nullopt));
      ++state.pending;
    }
    SendProbe(ProbePurpose::kHopSize, FailMin(), ttl, std::nullopt);
    ++state.pending;
  }

  void OnLocateProbe(std::uint8_t ttl, bool control, const EchoOutcome& outcome) {
    auto it = locate_.find(ttl);
    if (it == locate_.end())
      return;
    LocateState& state = it->second;
    state.pending = std::max(0, state.pending - 1);
    const bool answered =
        outcome.kind == EchoOutcomeKind::kTimeExceeded || outcome.kind == EchoOutcomeKind::kReply;
    if (control) {
      state.control_answered = state.control_answered || answered;
    } else if (outcome.kind == EchoOutcomeKind::kTimeExceeded) {
      state.answered = true;
    } else if (!answered) {
      state.large_silent = true;
    }
    if (state.pending > 0 || !state.large_silent)
      return;
    // A silent large probe counts once a small one at the same TTL was
    // answered: its twin, or for the first round the sweep before it.
    const bool small_answered = state.has_control
                                    ? state.control_answered
                                    : hop_address_.count(ttl) > 0 || ttl >= destination_distance_;
    if (small_answered)
      ++state.counted_silences;
  }

  void FinishLocate(std::uint8_t last_answered, std::uint8_t first_silent) {
    located_ = true;
    black_hole_hop_ = last_answered;
    vanish_from_ = first_silent;
    Conclude();
  }

  // --- the verdict ----------------------------------------------------------

  void Conclude() {
    if (finished_)
      return;
    Verdict& verdict = report_.verdict;
    verdict.largest_passing = pass_max_;
    verdict.smallest_failing = fail_min_;
    verdict.mtu = pass_max_;
    verdict.confirmed = fail_min_ == pass_max_ + 1 || pass_max_ >= LargestDatagram(family_);
    verdict.kind = VerdictKind::kPathMtu;
    BuildHops(true);

    const bool beyond_interface = report_.interface_mtu != 0 && pass_max_ > report_.interface_mtu;
    if (beyond_interface && failed_by_ != FailedBy::kLocal) {
      // Sizes passed that this host's own link cannot carry unfragmented.
      verdict.kind = VerdictKind::kDontFragmentIgnored;
      verdict.mtu = report_.interface_mtu;
    } else if (loss_sample_ && loss_sample_->large_sent > 0 &&
               loss_sample_->large_lost >= loss_sample_->small_lost + kLossMargin &&
               loss_sample_->large_lost >= 2 * loss_sample_->small_lost) {
      verdict.kind = VerdictKind::kSizeDependentLoss;
      verdict.large_loss_percent =
          static_cast<std::uint32_t>(100 * loss_sample_->large_lost / loss_sample_->large_sent);
      verdict.small_loss_percent = static_cast<std::uint32_t>(
          100 * loss_sample_->small_lost / std::max(1, loss_sample_->small_sent));
    } else if (failed_by_ == FailedBy::kSilence && !ReportedMtu(pass_max_) && pass_max_ < top_) {
      verdict.kind = VerdictKind::kBlackHole;
      verdict.vanish_from_ttl = vanish_from_;
      if (const std::uint32_t before = ReportedBeyondBlackHole(); before != 0 && !path_changed_) {
        path_changed_ = true;
        verdict.previous_mtu = before;
      }
    }
    if (verdict.kind == VerdictKind::kPathMtu && !path_changed_) {
      if (const std::uint32_t before = ReorderedReports(); before != 0) {
        path_changed_ = true;
        verdict.previous_mtu = before;
      }
    }
    if (path_changed_ &&
        (verdict.kind == VerdictKind::kPathMtu || verdict.kind == VerdictKind::kBlackHole))
      verdict.kind = VerdictKind::kPathChanged;
    End();
  }

  // A router that refused a size which had passed it on the way to a farther
  // router: the two reports are of different paths. Gives the MTU that the
  // older report stands for (0: none such).
  std::uint32_t ReorderedReports() const {
    for (const TooBigReport& near : reports_) {
      const std::uint8_t near_ttl = TtlOf(near.from);
      for (const TooBigReport& far : reports_) {
        const std::uint8_t far_ttl = TtlOf(far.from);
        if (near_ttl != 0 && far_ttl > near_ttl && near.size <= far.size && near.mtu < far.mtu)
          return near.probe > far.probe ? far.mtu : near.mtu;
      }
    }
    return 0;
  }

  // A router beyond the black hole that reported on a size the black hole
  // now drops: that size once passed it. Gives that router's MTU (0: none).
  std::uint32_t ReportedBeyondBlackHole() const {
    if (black_hole_hop_ == 0)
      return 0;
    for (const TooBigReport& r : reports_) {
      if (TtlOf(r.from) > black_hole_hop_ && r.size >= fail_min_)
        return r.mtu;
    }
    return 0;
  }

  // The hops as far as they are known; with `final`, the verdict's too.
  void BuildHops(bool final) {
    std::vector<Hop> hops;
    for (const auto& [ttl, address] : hop_address_) {
      Hop hop;
      hop.ttl = ttl;
      hop.address = address;
      hops.push_back(hop);
    }
    auto find_or_add = [&hops](std::uint8_t ttl, const IpAddress& address) -> Hop& {
      for (Hop& hop : hops) {
        if (hop.address && *hop.address == address && (ttl == 0 || hop.ttl == ttl))
          return hop;
      }
      Hop hop;
      hop.ttl = ttl;
      hop.address = address;
      hops.push_back(hop);
      return hops.back();
    };
    const TooBigReport* narrowest = nullptr;
    for (const TooBigReport& r : reports_) {
      Hop& hop = find_or_add(TtlOf(r.from), r.from);
      hop.role = HopRole::kNarrowing;
      hop.mtu = hop.mtu == 0 ? r.mtu : std::min(hop.mtu, r.mtu);
      if (!narrowest || r.mtu < narrowest->mtu)
        narrowest = &r;
    }
    Verdict& verdict = report_.verdict;
    if (final && narrowest && narrowest->mtu == pass_max_) {
      for (const Hop& hop : hops) {
        if (hop.address && *hop.address == narrowest->from)
          verdict.narrowing = hop;
      }
    }
    if (black_hole_hop_ != 0 && hop_address_.count(black_hole_hop_)) {
      Hop& hop = find_or_add(black_hole_hop_, hop_address_.at(black_hole_hop_));
      hop.role = HopRole::kBlackHole;
      hop.mtu = pass_max_;
      if (final)
        verdict.narrowing = hop;
    }
    Hop destination;
    int distance = Distance();
    if (destination_distance_ >= 256) {
      // Told only by the reply's TTL: never nearer than a router seen.
      for (const Hop& hop : hops)
        distance = std::max<int>(distance, hop.ttl + 1);
    }
    destination.ttl = static_cast<std::uint8_t>(std::min(distance, 255));
    destination.address = report_.replier.value_or(report_.request.address);
    destination.role = HopRole::kDestination;
    std::stable_sort(hops.begin(), hops.end(), [](const Hop& a, const Hop& b) {
      // Hops of unknown distance go last, before the destination.
      const int ka = a.ttl == 0 ? 256 : a.ttl;
      const int kb = b.ttl == 0 ? 256 : b.ttl;
      return ka < kb;
    });
    // A router that answered at the destination's distance is the destination.
    std::erase_if(hops, [&](const Hop& hop) {
      return hop.role == HopRole::kRouter && hop.ttl >= destination.ttl && hop.ttl != 0;
    });
    if (reachable_)
      hops.push_back(destination);
    report_.hops = std::move(hops);
    // Each probe's hop, now that the routers' distances are known.
    for (ProbeRecord& record : report_.probes) {
      if (!record.finished || !record.from)
        continue;
      if (record.outcome == EchoOutcomeKind::kTimeExceeded)
        record.hop = record.ttl;
      else if (record.outcome == EchoOutcomeKind::kReply)
        record.hop = destination.ttl;
      else
        record.hop = TtlOf(*record.from);
    }
  }

  void NoAnswer() {
    Verdict& verdict = report_.verdict;
    verdict.kind = VerdictKind::kNoAnswer;
    verdict.reason = NoAnswerReason::kSilent;
    if (first_failure_) {
      const EchoOutcome& failure = *first_failure_;
      verdict.reporter = failure.from;
      verdict.error_number = failure.error_number;
      switch (failure.kind) {
        case EchoOutcomeKind::kUnreachable:
          verdict.reason = NoAnswerReason::kUnreachable;
          break;
        case EchoOutcomeKind::kTimeExceeded:
          verdict.reason = NoAnswerReason::kTimeExceeded;
          break;
        case EchoOutcomeKind::kRefused:
          verdict.reason = failure.refusal == Refusal::kNoSocket ? NoAnswerReason::kNoSocket
                                                                 : NoAnswerReason::kRefused;
          break;
        case EchoOutcomeKind::kLocalError:
          verdict.reason = NoAnswerReason::kLocalError;
          break;
        default:
          break;
      }
    }
    if (verdict.reason == NoAnswerReason::kUnreachable)
      verdict.kind = VerdictKind::kUnreachable;
    else if (verdict.reason == NoAnswerReason::kNoSocket ||
             verdict.reason == NoAnswerReason::kRefused ||
             verdict.reason == NoAnswerReason::kLocalError)
      verdict.kind = VerdictKind::kCannotSend;
    report_.hops.clear();
    End();
  }

  // The rest of what came back with it is taken in first, then Plan() ends
  // the run.
  void Fatal(const EchoOutcome& outcome) {
    first_failure_ = outcome;
    fatal_ = true;
  }

  // --- the plan: what to do next, after every event -------------------------

  // Asks to be woken at `at`; what the last plan did not ask for again is
  // not wanted any more.
  void Arm(TimePoint at) {
    if (!timer_ || at < *timer_)
      timer_ = at;
  }

  void Plan() {
    timer_.reset();
    if (finished_)
      return;
    if (fatal_) {
      NoAnswer();
      return;
    }
    if (contradicted_) {
      Restart();
      if (finished_)
        return;
    }
    if (!reachable_) {
      PlanReachability();
      return;
    }
    report_.phase = report_.phase == Phase::kReachability ? Phase::kSearching : report_.phase;
    // The routers on the way are looked for beside the search: that costs
    // no round trip of its own.
    QueueSweep(std::min<int>(Distance(), report_.request.max_ttl + 1) - 1);
    SendHopProbes();
    if (loss_sample_ && loss_sample_->pending > 0)
      return;
    if (locating_ && !located_) {
      PlanLocate();
      return;
    }
    PlanSearch();
  }

  void PlanReachability() {
    if (first_failure_ && (first_failure_->kind == EchoOutcomeKind::kRefused ||
                           first_failure_->kind == EchoOutcomeKind::kLocalError)) {
      NoAnswer();  // more echoes would meet the same refusal
      return;
    }
    const bool only_silence = !first_failure_ || first_failure_->kind == EchoOutcomeKind::kTimeout;
    if (only_silence && reachability_rounds_ < kReachabilityRounds) {
      // All lost at once happens on a lossy path: ask again before the
      // first ones have timed out, as ping does.
      const TimePoint next = start_ + kReachabilitySpacing * reachability_rounds_;
      if (engine_.Now() < next) {
        Arm(next);
        return;
      }
      ++reachability_rounds_;
      const std::uint32_t batch = NewBatch();
      for (int i = 0; i < kReachabilityEchoes; ++i)
        SendProbe(ProbePurpose::kReachability, small_, kFullTtl, batch);
      if (reachability_rounds_ < kReachabilityRounds)
        Arm(start_ + kReachabilitySpacing * reachability_rounds_);
      return;
    }
    for (const auto& [id, index] : outstanding_) {
      if (report_.probes[index].purpose == ProbePurpose::kReachability)
        return;
    }
    NoAnswer();
  }

  static milliseconds Backoff(int tries) {
    return std::min(kMaxBackoff, kRetryBackoff * std::max(0, tries - 1));
  }

  void Stamp() { report_.duration = Since(engine_.Now()); }

  void Update() {
    report_.passing = pass_max_;
    report_.failing = fail_min_;
    std::size_t sent = 0;
    std::size_t lost = 0;
    for (const ProbeRecord& record : report_.probes) {
      if (record.sent)
        ++sent;
      if (record.finished && record.sent && record.outcome == EchoOutcomeKind::kTimeout)
        ++lost;
    }
    report_.probes_sent = sent;
    report_.probes_lost = lost;
    if (changed_ && !finished_)
      BuildHops(false);
    if (started_)
      Stamp();
  }

  void CancelAll() {
    for (const auto& [id, index] : outstanding_) {
      engine_.Cancel(id);
      report_.probes[index].cancelled = true;
    }
    outstanding_.clear();
    deadline_.clear();
  }

  void End() {
    CancelAll();
    finished_ = true;
    report_.phase = Phase::kDone;
    changed_ = true;
    Update();
  }

  EchoEngine& engine_;
  PathReport report_;
  AddressFamily family_;
  std::uint32_t header_ = 28;
  std::uint32_t small_ = 84;
  TimePoint start_{};
  bool started_ = false;
  bool finished_ = false;
  bool changed_ = false;

  std::map<ProbeId, std::size_t> outstanding_;  // id -> record
  std::map<ProbeId, TimePoint> deadline_;       // our own, often before the engine's
  std::optional<TimePoint> timer_;              // for retries that wait their turn
  std::map<std::size_t, std::optional<std::uint32_t>> batch_of_;
  std::map<std::size_t, std::size_t> generation_of_;
  std::vector<Batch> batches_;

  bool have_rtt_ = false;
  microseconds srtt_{0};
  microseconds max_rtt_{0};

  bool reachable_ = false;
  bool fatal_ = false;  // a refusal that every further probe would meet too
  int small_lost_ = 0;  // small echoes that drew nothing: the path loses packets
  int reachability_rounds_ = 0;
  std::optional<EchoOutcome> first_failure_;

  std::uint32_t top_ = 0;
  std::uint32_t pass_max_ = 0;
  std::uint32_t fail_min_ = 0;
  FailedBy failed_by_ = FailedBy::kNone;
  std::map<std::uint32_t, SizeState> sizes_;
  std::set<std::size_t> pending_silence_;
  std::set<std::uint32_t, std::greater<>> hints_;
  std::vector<TooBigReport> reports_;
  bool contradicted_ = false;
  std::uint32_t previous_mtu_ = 0;
  bool path_changed_ = false;
  int restarts_ = 0;
  std::size_t generation_ = 0;

  std::optional<LossSample> loss_sample_;
  std::set<std::size_t> loss_probes_;

  int destination_distance_ = 256;  // the smallest TTL that drew a reply
  int estimated_distance_ = 0;      // from the first reply's TTL
  int swept_to_ = 0;                // the largest TTL asked for
  bool hop_retried_ = false;
  std::vector<std::uint8_t> hop_queue_;
  std::set<std::size_t> hop_probes_;
  std::size_t hop_pending_ = 0;
  std::map<std::uint8_t, IpAddress> hop_address_;

  bool locating_ = false;
  bool located_ = false;
  std::map<std::uint8_t, LocateState> locate_;
  std::set<std::size_t> locate_controls_;
  std::uint8_t black_hole_hop_ = 0;
  std::uint8_t vanish_from_ = 0;
};

PathDiagnosis::PathDiagnosis(EchoEngine& engine, DiagnosisRequest request)
    : impl_(std::make_unique<Impl>(engine, std::move(request))) {}
PathDiagnosis::~PathDiagnosis() = default;
void PathDiagnosis::Start() {
  impl_->Start();
}
bool PathDiagnosis::Advance(const std::vector<FinishedProbe>& finished) {
  return impl_->Advance(finished);
}
std::optional<EngineClock::time_point> PathDiagnosis::NextWake() const {
  return impl_->NextWake();
}
bool PathDiagnosis::Finished() const {
  return impl_->Finished();
}
void PathDiagnosis::Stop() {
  impl_->Stop();
}
const PathReport& PathDiagnosis::Report() const {
  return impl_->Report();
}

}  // namespace quarnel::path
