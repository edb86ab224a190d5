#include "path/SizeSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace quarnel::path {
namespace {

// Marks the probes of a check of disagreeing answers.
constexpr std::uint32_t kCheckTag = 1;

bool Has(const std::vector<IpAddress>& addresses, const IpAddress& address) {
  return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

}  // namespace

SizeSearch::SizeSearch(AddressFamily family, std::uint32_t interface_mtu, bool reachable,
                       std::vector<ReportOf> suspects, std::uint32_t small)
    : family_(family),
      small_(small != 0 ? small
                        : EchoHeaderBytes(family) + static_cast<std::uint32_t>(kSmallPayload)),
      suspects_(std::move(suspects)) {
  const std::uint32_t largest = LargestEchoDatagram(family_);
  top_ = interface_mtu != 0 ? std::min(interface_mtu, largest) : largest;
  top_ = std::max(top_, small_);
  pass_max_ = reachable ? small_ : 0;
}

Step SizeSearch::Start(TimePoint now) {
  now_ = now;
  Step step;
  step.phase = pass_max_ != 0 ? Phase::kSearching : Phase::kReachability;
  SendSize(step, top_);
  // The MTUs that links commonly have, all at once: on a path whose
  // routers report, the first round trip then finds nearly every narrowing
  // at once rather than one router per round trip.
  // With one byte more beside each, the usual case is confirmed in that
  // same round trip.
  for (std::uint32_t mtu : kCommonMtus) {
    if (mtu < top_ && mtu > small_ && mtu >= SmallestLinkMtu(family_)) {
      SendSize(step, mtu);
      SendSize(step, mtu + 1, ProbePurpose::kConfirm);
    }
  }
  // A small echo behind them all: only an answer sent after a silent size
  // makes its silence count (see ProbeLedger::AnsweredBehind).
  step.Behind(ProbePurpose::kControl, small_);
  return step;
}

void SizeSearch::MarkReachable() {
  // A small echo with don't fragment set passes wherever a larger one does.
  pass_max_ = std::max(pass_max_, small_);
}

void SizeSearch::SendSize(Step& step, std::uint32_t size, ProbePurpose purpose) {
  SizeState& state = sizes_[size];
  ++state.tries;
  ++state.pending;
  state.retry_at.reset();
  state.last_sent = now_;
  step.Probe(purpose, size);
}

std::uint32_t SizeSearch::FailMin() const {
  return fail_min_ != 0 ? fail_min_ : LargestEchoDatagram(family_) + 1;
}

void SizeSearch::MarkPassed(std::uint32_t size, std::size_t index) {
  if (size >= FailMin() && failed_by_ == FailedBy::kReport) {
    // A router refused a size no larger than this one: the two answers
    // disagree, and are asked again.
    for (const TooBigReport& r : reports_) {
      if (r.size == fail_min_) {
        Disagree(ReportOf{r.from, r.mtu}, r.size, size, r.probe > index ? size : r.mtu);
        return;
      }
    }
  }
  if (size >= FailMin() && failed_by_ != FailedBy::kSilence) {
    // Sent before the size that failed, it tells what the path carried
    // before it narrowed; sent after, the path widened.
    Contradiction(fail_probe_ > index ? size : pass_max_);
    return;
  }
  for (auto it = reports_.begin(); it != reports_.end();) {
    if (it->mtu >= size) {
      ++it;
      continue;
    }
    if (Suspect(it->from, it->mtu)) {
      // Contradicted once more: the echoes outweigh the report.
      disproved_ = ReportOf{it->from, it->mtu};
      it = reports_.erase(it);
      continue;
    }
    // A router said it cannot carry this size: asked again, the answers
    // tell whether whichever was sent later is what the path is now.
    Disagree(ReportOf{it->from, it->mtu}, it->size, size, it->probe > index ? size : it->mtu);
    return;
  }
  if (sizes_[size].failed == FailedBy::kSilence && !lossy_)
    SeenChange(index);
  if (size > pass_max_) {
    pass_max_ = size;
    pass_probe_ = index;
  }
  // Silences did not make a size too big after all.
  if (size >= FailMin())
    RecomputeFailMin();
}

// A size that vanished passes: the path carries more than it did, or lost
// those echoes. Either way, no silence from before may bound it any more:
// the sizes it silenced are asked again.
void SizeSearch::SeenChange(std::size_t index) {
  last_change_ = std::max(last_change_, index);
  for (auto& [size, state] : sizes_) {
    std::erase_if(state.silences, [index](std::size_t record) { return record < index; });
    state.counted_silences = static_cast<int>(state.silences.size());
    state.tries = std::min(state.tries, state.counted_silences + state.pending);
    if (state.failed == FailedBy::kSilence && !SilencedEnough(state)) {
      state.failed = FailedBy::kNone;
      state.retry_at = now_;
    }
  }
  RecomputeFailMin();
}

Step SizeSearch::Reconfirm(TimePoint now) {
  now_ = now;
  Step step;
  if (fail_min_ == 0 || failed_by_ != FailedBy::kSilence)
    return step;
  SendSize(step, fail_min_, ProbePurpose::kConfirm);
  step.Behind(ProbePurpose::kControl, small_);
  return step;
}

void SizeSearch::RecomputeFailMin() {
  fail_min_ = 0;
  failed_by_ = FailedBy::kNone;
  fail_probe_ = 0;
  for (const auto& [size, state] : sizes_) {
    if (size <= pass_max_ || state.passed || state.failed == FailedBy::kNone)
      continue;
    if (state.failed == FailedBy::kSilence && !SilencedEnough(state))
      continue;
    fail_min_ = size;
    failed_by_ = state.failed;
    fail_probe_ = state.fail_probe;
    return;
  }
}

void SizeSearch::SetLossy(int large_sent, int large_lost) {
  lossy_ = true;
  lossy_silences_ = SilencesToVanish(large_sent, large_lost);
  lossy_volley_ = LossyVolley(large_sent, large_lost);
  RecomputeFailMin();
  // What the routers said is the best guess again, now that the silences
  // that stood in its way count for less.
  for (const TooBigReport& r : reports_)
    Hint(r.mtu);
}

void SizeSearch::MarkFailed(std::uint32_t size, FailedBy how, std::size_t index) {
  SizeState& state = sizes_[size];
  if (state.failed == FailedBy::kNone || state.failed == FailedBy::kSilence) {
    state.failed = how;
    state.fail_probe = index;
  }
  if (size <= pass_max_) {
    // Sent after what passed, it tells that the path narrowed; sent before,
    // that it widened, and carried less than this size then.
    if (how != FailedBy::kSilence)
      Contradiction(index > pass_probe_ ? pass_max_ : size - 1);
    return;
  }
  if (size < FailMin() || (size == FailMin() && how != FailedBy::kSilence)) {
    fail_min_ = size;
    failed_by_ = how;
    fail_probe_ = index;
  }
}

bool SizeSearch::OnOutcome(std::size_t index, const ProbeRecord& record, const EchoOutcome& outcome,
                           std::optional<BatchId> batch, TimePoint now, std::uint32_t tag) {
  const std::uint32_t size = record.packet_size;
  SizeState& state = sizes_[size];
  state.pending = std::max(0, state.pending - 1);
  if (tag == kCheckTag) {
    if (check_) {
      OnCheck(size, outcome, index);
      if (--check_->pending <= 0)
        JudgeCheck();
    }
    return false;
  }
  switch (outcome.kind) {
    case EchoOutcomeKind::kReply:
      if (several_ways_ && size > SmallestReportedMtu() &&
          (state.reported || ++state.wide_passes < kWayCheck)) {
        // It took a wider way; on the narrowest, the report stands. Asked
        // again until a report shows which (or, never one, it passes).
        wider_passing_ = std::max(wider_passing_, size);
        if (state.pending == 0 && !state.reported)
          state.retry_at = now;
        break;
      }
      state.passed = true;
      MarkPassed(size, index);
      break;
    case EchoOutcomeKind::kTooBig:
      if (outcome.too_big_locally || !outcome.from) {
        MarkFailed(size, FailedBy::kLocal, index);
        if (outcome.next_hop_mtu >= SmallestLinkMtu(family_) && outcome.next_hop_mtu < size)
          Hint(outcome.next_hop_mtu);
      } else {
        state.reported = true;
        OnTooBigReport(size, index, outcome);
      }
      break;
    case EchoOutcomeKind::kRefused:
      if (outcome.refusal != Refusal::kBadSize)
        return true;
      MarkFailed(size, FailedBy::kLocal, index);
      break;
    case EchoOutcomeKind::kLocalError:
      return true;
    case EchoOutcomeKind::kTimeout:
      // Judged with its batch's small echoes.
      pending_silence_[index] = Silence{batch, size};
      break;
    case EchoOutcomeKind::kUnreachable:
    case EchoOutcomeKind::kTimeExceeded:
    case EchoOutcomeKind::kParameterProblem:
      // Something on the path refused this size while small echoes pass.
      ++state.counted_silences;
      state.silences.push_back(index);
      AfterSilence(size, state, now);
      break;
  }
  return false;
}

void SizeSearch::OnTooBigReport(std::uint32_t size, std::size_t index, const EchoOutcome& outcome) {
  const std::uint32_t mtu = outcome.next_hop_mtu;
  const bool valid = mtu >= SmallestLinkMtu(family_) && mtu < size;
  SizeState& state = sizes_[size];
  const bool second_reporter = !state.reporters.empty() && !Has(state.reporters, *outcome.from);
  if (!Has(state.reporters, *outcome.from))
    state.reporters.push_back(*outcome.from);
  if (valid && mtu < pass_max_) {
    if (Suspect(*outcome.from, mtu)) {
      // Wrong about what it carries, the router still refused this size.
      disproved_ = ReportOf{*outcome.from, mtu};
      MarkFailed(size, FailedBy::kReport, index);
      return;
    }
    if (several_ways_) {
      // One more way, narrower than those known.
      reports_.push_back(TooBigReport{*outcome.from, mtu, size, index});
      MarkFailed(size, FailedBy::kReport, index);
      TakeSeveralWays();
      return;
    }
    // A router now says it cannot carry what passed before: asked again.
    Disagree(ReportOf{*outcome.from, mtu}, size, pass_max_, CarriedBefore());
    if (check_)
      reports_.push_back(TooBigReport{*outcome.from, mtu, size, index});
    return;
  }
  MarkFailed(size, FailedBy::kReport, index);
  if (!valid) {
    unnamed_.push_back(TooBigReport{*outcome.from, mtu, size, index});
    return;
  }
  // On one way, the first router that cannot carry a size refuses it: a
  // router never refuses a size above what a router before it carries.
  // Two routers that refused one size, or one that refused a size above
  // what another said it carries, do not share one way.
  // Should the path have changed, the report for the probe sent first
  // tells what it carried before.
  std::uint32_t crossed = second_reporter ? size : 0;
  std::uint32_t before = CarriedBefore();
  for (const TooBigReport& r : reports_) {
    if (r.from == *outcome.from || crossed != 0)
      continue;
    if ((mtu < r.mtu && size > r.mtu) || (r.mtu < mtu && r.size > mtu)) {
      crossed = std::max(size, r.size);
      before = r.probe < index ? r.mtu : mtu;
    }
  }
  reports_.push_back(TooBigReport{*outcome.from, mtu, size, index});
  Hint(mtu);
  if (crossed != 0 && !several_ways_)
    Disagree(ReportOf{*outcome.from, mtu}, crossed, 0, before);
}

void SizeSearch::Disagree(const ReportOf& report, std::uint32_t reported, std::uint32_t passing,
                          std::uint32_t previous) {
  if (check_)
    return;  // the check under way tells
  if (std::count(checked_.begin(), checked_.end(), report) >= kWayChecks) {
    // Asked already, and the path seemed to change each time: it did.
    Contradiction(previous, report);
    return;
  }
  checked_.push_back(report);
  check_.emplace();
  check_->passing = passing;
  check_->reported = reported;
  check_->report = report;
  check_sent_ = false;
  check_previous_ = previous;
}

bool SizeSearch::SendCheck(Step& step) {
  if (check_sent_)
    return false;
  check_sent_ = true;
  std::vector<std::uint32_t> sizes = {check_->reported};
  if (check_->passing != 0 && check_->passing != check_->reported)
    sizes.push_back(check_->passing);
  // All at once, so that what they draw is of one moment.
  const std::size_t first = step.probes.size();
  for (std::uint32_t size : sizes) {
    for (int i = 0; i < kWayCheck; ++i) {
      SendSize(step, size, ProbePurpose::kConfirm);
      step.probes.back().tag = kCheckTag;
      step.probes.back().with_previous = step.probes.size() > first + 1;
      ++check_->pending;
    }
  }
  step.phase = Phase::kConfirming;
  return true;
}

void SizeSearch::OnCheck(std::uint32_t size, const EchoOutcome& outcome, std::size_t index) {
  Check::Drew& drew = check_->drew[size];
  if (outcome.kind == EchoOutcomeKind::kReply) {
    ++drew.passes;
    check_->last_pass = index;
  } else if (outcome.kind == EchoOutcomeKind::kTooBig && outcome.from && !outcome.too_big_locally) {
    if (!Has(drew.reporters, *outcome.from))
      drew.reporters.push_back(*outcome.from);
    const std::uint32_t mtu = outcome.next_hop_mtu;
    const bool known = std::any_of(reports_.begin(), reports_.end(), [&](const TooBigReport& r) {
      return r.from == *outcome.from && r.mtu == mtu;
    });
    if (!known && mtu >= SmallestLinkMtu(family_) && mtu < size)
      reports_.push_back(TooBigReport{*outcome.from, mtu, size, index});
    SizeState& state = sizes_[size];
    state.reported = true;
    if (!Has(state.reporters, *outcome.from))
      state.reporters.push_back(*outcome.from);
  }
}

void SizeSearch::JudgeCheck() {
  const Check check = *check_;
  check_.reset();
  for (const auto& [size, drew] : check.drew) {
    // The same size, at the same time, passing and refused, or refused by
    // two routers: it takes more than one way.
    if ((drew.passes > 0 ? 1 : 0) + drew.reporters.size() >= 2) {
      TakeSeveralWays();
      return;
    }
  }
  const auto passed = check.drew.find(check.passing);
  const auto refused = check.drew.find(check.reported);
  const bool passes = passed != check.drew.end() && passed->second.passes > 0;
  const bool report_stands =
      refused != check.drew.end() && Has(refused->second.reporters, check.report.from);
  if (check.passing != 0 && check.passing != check.reported && passes && report_stands) {
    // The same answers again: the router names an MTU below what passes it.
    // The echoes outweigh the report.
    disproved_ = check.report;
    suspects_.push_back(check.report);
    std::erase_if(reports_, [&](const TooBigReport& r) {
      return r.from == check.report.from && r.mtu == check.report.mtu;
    });
    for (const auto& [size, state] : sizes_) {
      if (state.passed && size > pass_max_)
        MarkPassed(size, check.last_pass);
    }
    return;
  }
  // What was seen before is not what the path does now, unless all of the
  // check's packets took one way of several: asked once more, the path
  // that changed answers the same.
  Disagree(check.report, check.reported, check.passing, check_previous_);
}

void SizeSearch::TakeSeveralWays() {
  several_ways_ = true;
  const std::uint32_t narrowest = SmallestReportedMtu();
  for (auto& [size, state] : sizes_) {
    if (size > narrowest && state.passed) {
      // It passed on some way, not on the narrowest.
      state.passed = false;
      ++state.wide_passes;
      wider_passing_ = std::max(wider_passing_, size);
    }
    if (size > narrowest && state.reported && state.failed == FailedBy::kNone)
      state.failed = FailedBy::kReport;
  }
  std::uint32_t passing = 0;
  for (const auto& [size, state] : sizes_) {
    if (state.passed && size <= narrowest)
      passing = std::max(passing, size);
  }
  pass_max_ = std::max(passing, small_);
  RecomputeFailMin();
  Hint(narrowest);
}

std::optional<TooBigReport> SizeSearch::UnnamedReport() const {
  std::optional<TooBigReport> nearest;
  for (const TooBigReport& r : unnamed_) {
    if (r.size > pass_max_ && (!nearest || r.size < nearest->size))
      nearest = r;
  }
  return nearest;
}

std::optional<ReportOf> SizeSearch::NarrowestWay() const {
  if (!several_ways_ || reports_.empty())
    return std::nullopt;
  const auto narrowest =
      std::min_element(reports_.begin(), reports_.end(),
                       [](const TooBigReport& a, const TooBigReport& b) { return a.mtu < b.mtu; });
  return ReportOf{narrowest->from, narrowest->mtu};
}

void SizeSearch::Hint(std::uint32_t mtu) {
  if (mtu >= pass_max_ && mtu < FailMin())
    hints_.insert(mtu);
}

void SizeSearch::JudgeBatch(BatchId batch, const std::function<bool(std::size_t)>& answered_behind,
                            TimePoint now) {
  for (auto it = pending_silence_.begin(); it != pending_silence_.end();) {
    if (it->second.batch != batch) {
      ++it;
      continue;
    }
    const std::uint32_t size = it->second.size;
    const std::size_t record = it->first;
    it = pending_silence_.erase(it);
    SizeState& state = sizes_[size];
    if (answered_behind(record)) {
      ++state.counted_silences;
      state.silences.push_back(record);
    }
    AfterSilence(size, state, now);
  }
}

void SizeSearch::AfterSilence(std::uint32_t size, SizeState& state, TimePoint now) {
  state.last_silence = now;
  if (state.passed)
    return;
  if (SilencedEnough(state)) {
    MarkFailed(size, FailedBy::kSilence, 0);
    return;
  }
  if (state.pending == 0)
    state.retry_at = RetryAt(size, state, now);
}

// Unresolved sizes: sent, silent, not yet counted as too big.
bool SizeSearch::Unresolved(std::uint32_t size, const SizeState& state) const {
  return !state.passed && size > pass_max_ && size < FailMin() && !SilencedEnough(state);
}

TimePoint SizeSearch::RetryAt(std::uint32_t size, const SizeState& state, TimePoint now) const {
  // Once large echoes are known to be lost for their size, a silence is
  // most likely that loss, not a router's limit on its errors: the next
  // volley goes as soon as the last is judged.
  if (lossy_)
    return now;
  // A size that no router has refused was not silenced by a limit on
  // refusals: a router's first refusal is never held back, and the sizes
  // sent with it reached no router that had refused one. Its first retry
  // goes at once; later ones wait, in case the path holds a router that
  // has not spoken yet.
  if (state.tries == 1 && size <= SmallestReportedMtu())
    return now;
  const auto wait = Backoff(state.tries);
  return std::max(now + wait, state.last_sent + kTimeoutFloor + wait);
}

Step SizeSearch::Plan(TimePoint now, int small_sent, int small_lost) {
  now_ = now;
  Step step;
  if (check_) {
    // Nothing else until the check is in: it may undo what the search knows.
    SendCheck(step);
    return step;
  }
  // Only the smallest undecided size matters next: once it is too big,
  // every larger one is too. Behind a host's limit on its replies, where
  // every try is dear, the largest undecided size that a router's report
  // says passes goes first: once it passes, the smaller ones need no try.
  std::vector<std::uint32_t> order;
  for (auto& [size, state] : sizes_) {
    if (!Unresolved(size, state))
      state.retry_at.reset();
    else
      order.push_back(size);
  }
  if (paced_ && !reports_.empty()) {
    const std::uint32_t reported = SmallestReportedMtu();
    const auto first = std::find_if(order.rbegin(), order.rend(),
                                    [reported](std::uint32_t size) { return size <= reported; });
    if (first != order.rend())
      std::rotate(order.begin(), std::find(order.begin(), order.end(), *first), order.end());
  }
  for (const std::uint32_t size : order) {
    SizeState& state = sizes_[size];
    if (state.pending > 0 || PendingSilences(size) > 0)
      return step;
    if (state.retry_at && *state.retry_at > now) {
      step.WakeAt(*state.retry_at);
      return step;
    }
    // Where large echoes are lost for their size, a silent size is tried
    // in volleys. The small echoes go behind: a host that limits its
    // replies leaves them unanswered too, a size that vanishes does not.
    const int volley = lossy_ ? lossy_volley_ : several_ways_ ? kWayCheck / 2 : 1;
    for (int i = 0; i < volley; ++i) {
      SendSize(step, size);
      step.probes.back().with_previous = i > 0;
    }
    for (int i = 0; i < controls_per_retry_; ++i)
      step.Behind(ProbePurpose::kControl, small_);
    return step;
  }
  if (pass_max_ == 0)
    return step;  // the first answers are not in yet
  if (pass_max_ >= LargestEchoDatagram(family_) || pass_max_ + 1 >= FailMin()) {
    step.done = !VerifyBound(step, now, small_sent, small_lost);
    return step;
  }
  // A router's next-hop MTU is the best next guess: try it, and one byte
  // more to confirm it, in one round trip.
  while (!hints_.empty()) {
    const std::uint32_t hint = *hints_.begin();
    hints_.erase(hints_.begin());
    if (hint < pass_max_ || hint >= FailMin() || hint + 1 >= FailMin())
      continue;
    if (hint > pass_max_)
      SendSize(step, hint);
    if (hint + 1 < FailMin())
      SendSize(step, hint + 1, ProbePurpose::kConfirm);
    step.phase = Phase::kConfirming;
    return step;
  }
  if (pass_max_ == top_ && top_ < LargestEchoDatagram(family_) && fail_min_ == 0) {
    // The largest size this host should send passed: one byte more must be
    // refused here, unless don't fragment is not honoured on the way out.
    SendSize(step, top_ + 1, ProbePurpose::kConfirm);
    step.phase = Phase::kConfirming;
    return step;
  }
  if (fail_min_ == 0) {
    // Nothing has failed yet above what passed: try the largest datagram.
    SendSize(step, LargestEchoDatagram(family_));
    step.Behind(ProbePurpose::kControl, small_);
    return step;
  }
  // No report to follow: split what is left in four, three sizes at once.
  const std::uint32_t low = pass_max_;
  const std::uint32_t high = FailMin();
  const bool last = high - low - 1 <= 3;
  std::vector<std::uint32_t> next;
  if (last) {
    for (std::uint32_t size = low + 1; size < high; ++size)
      next.push_back(size);
  } else {
    for (std::uint32_t part = 1; part <= 3; ++part)
      next.push_back(low + (high - low) * part / 4);
  }
  for (std::uint32_t size : next) {
    if (size > low && size < high && !sizes_[size].passed)
      SendSize(step, size, last ? ProbePurpose::kConfirm : ProbePurpose::kSize);
  }
  step.Behind(ProbePurpose::kControl, small_);
  step.phase = last ? Phase::kConfirming : Phase::kSearching;
  return step;
}

int SilencesToVanish(int small_sent, int small_lost, double chance) {
  if (small_lost == 0 && chance >= kFalseVerdict)
    return kMaxProbes;
  // The loss rate, taken on the high side of what was measured (Wilson's
  // upper bound).
  const double n = std::max({small_sent, small_lost, 1});
  const double z = kLossRateZ;
  const double p = small_lost / n;
  const double high = (p + z * z / (2 * n) + z * std::sqrt(p * (1 - p) / n + z * z / (4 * n * n))) /
                      (1 + z * z / n);
  const double rate = std::min(0.95, high);
  const int needed = static_cast<int>(std::ceil(std::log(chance) / std::log(rate)));
  return std::clamp(needed, small_lost == 0 ? kMaxProbes : kMinLossySilences, kMaxSilences);
}

// On a path that loses echoes, three silences of a size that passes are
// not rare enough to rest the verdict on: the size just above the one
// that passed needs as many as plain loss at the measured rate would
// hardly ever make. Says whether it is still being tried.
int SizeSearch::SilencesNeeded(int small_sent, int small_lost) const {
  // Below what every host of the family takes, a bound rests on silences
  // that plain loss would hardly ever make, even where none was seen.
  const bool low = pass_max_ < SmallestSureMtu(family_);
  return std::max(SilencesToFail(),
                  SilencesToVanish(small_sent, small_lost, low ? kFalseLowMtu : kFalseVerdict));
}

bool SizeSearch::SureOfSilence(int small_sent, int small_lost) const {
  if (failed_by_ != FailedBy::kSilence || fail_min_ == 0)
    return true;
  const auto it = sizes_.find(fail_min_);
  return it != sizes_.end() &&
         it->second.counted_silences >= SilencesNeeded(small_sent, small_lost);
}

bool SizeSearch::VerifyBound(Step& step, TimePoint now, int small_sent, int small_lost) {
  const bool low = pass_max_ < SmallestSureMtu(family_);
  if (failed_by_ != FailedBy::kSilence || (small_lost == 0 && !low) || fail_min_ == 0)
    return false;
  SizeState& state = sizes_[fail_min_];
  const int needed = SilencesNeeded(small_sent, small_lost);
  if (state.passed || state.counted_silences >= needed || state.tries >= needed + kMaxTries)
    return false;
  if (state.pending > 0 || PendingSilences(fail_min_) > 0)
    return true;
  if (!state.retry_at)
    state.retry_at = RetryAt(fail_min_, state, state.last_silence);
  if (*state.retry_at > now) {
    step.WakeAt(*state.retry_at);
    return true;
  }
  // Several at once: their silences are as telling as one after another,
  // and a router that limits its errors still answers one of them.
  const int volley = std::clamp(needed - state.counted_silences, 1, kVerifyVolley);
  for (int i = 0; i < volley; ++i) {
    SendSize(step, fail_min_, ProbePurpose::kConfirm);
    step.probes.back().with_previous = i > 0;
  }
  for (int i = 0; i < controls_per_retry_; ++i)
    step.Behind(ProbePurpose::kControl, small_);
  step.phase = Phase::kConfirming;
  return true;
}

int LossyVolley(int sent, int lost) {
  const double rate = static_cast<double>(lost) / std::max(1, sent);
  if (rate <= 0)
    return 1;
  if (rate >= 1)
    return 2 * kVerifyVolley;
  return std::clamp(static_cast<int>(std::ceil(std::log(0.1) / std::log(rate))), 1,
                    2 * kVerifyVolley);
}

std::size_t SizeSearch::PendingSilences(std::uint32_t size) const {
  return static_cast<std::size_t>(
      std::count_if(pending_silence_.begin(), pending_silence_.end(),
                    [size](const auto& entry) { return entry.second.size == size; }));
}

// What the path carried before a report that contradicts it: the narrowest
// link that routers had named at or above what passed, or else what passed.
std::uint32_t SizeSearch::CarriedBefore() const {
  std::uint32_t before = 0;
  for (const TooBigReport& r : reports_) {
    if (r.mtu >= pass_max_ && (before == 0 || r.mtu < before))
      before = r.mtu;
  }
  return before != 0 ? before : pass_max_;
}

void SizeSearch::Contradiction(std::uint32_t previous, std::optional<ReportOf> report) {
  if (!contradicted_) {
    previous_mtu_ = previous;
    contradicting_ = report;
  }
  contradicted_ = true;
}

bool SizeSearch::Suspect(const IpAddress& from, std::uint32_t mtu) const {
  return std::find(suspects_.begin(), suspects_.end(), ReportOf{from, mtu}) != suspects_.end();
}

std::uint32_t SizeSearch::SmallestReportedMtu() const {
  std::uint32_t smallest = std::numeric_limits<std::uint32_t>::max();
  for (const TooBigReport& r : reports_)
    smallest = std::min(smallest, r.mtu);
  return smallest;
}

bool SizeSearch::ReportedMtu(std::uint32_t mtu) const {
  return std::any_of(reports_.begin(), reports_.end(),
                     [mtu](const TooBigReport& r) { return r.mtu == mtu; });
}

bool SizeSearch::Suspicious() const {
  for (const auto& [size, state] : sizes_) {
    if (state.counted_silences > 0 && (state.passed || state.reported || size <= pass_max_))
      return true;
  }
  return false;
}

}  // namespace quarnel::path
