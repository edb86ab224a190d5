#include "path/DiagnosisPlanner.h"

#include <sys/random.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <utility>

#include "path/PathOpening.h"

namespace quarnel::path {
namespace {

// The seed of the order within a sample's pairs: the request's, else one
// that no one outside can foretell (the clock's, where the system has no
// random source to give).
std::uint32_t OrderSeed(std::uint32_t given) {
  if (given != 0)
    return given;
  // Straight from the kernel's pool: std::random_device costs more to set
  // up than a diagnosis of the loopback takes.
  std::uint32_t seed = 0;
  if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof seed))
    return seed;
  return static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

PathReport ReportFor(DiagnosisRequest request) {
  PathReport report;
  report.request = std::move(request);
  return report;
}

}  // namespace

DiagnosisPlanner::DiagnosisPlanner(EchoEngine& engine, DiagnosisRequest request)
    : engine_(engine),
      report_(ReportFor(std::move(request))),
      family_(report_.request.address.family),
      small_(EchoHeaderBytes(family_) + static_cast<std::uint32_t>(kSmallPayload)),
      ledger_(engine, report_.request, report_.probes),
      protocols_(report_.request.protocol, report_.request.port),
      hops_(family_, report_.request.max_ttl),
      order_(OrderSeed(report_.request.order_seed)) {}

Hop DiagnosisPlanner::NarrowingHop(const IpAddress& from, std::uint32_t mtu) const {
  Hop hop;
  hop.ttl = hops_.TtlOf(from);
  hop.address = from;
  hop.role = HopRole::kNarrowing;
  hop.mtu = mtu;
  return hop;
}

DiagnosisPlanner::~DiagnosisPlanner() {
  ledger_.CancelAll();
}

void DiagnosisPlanner::Start() {
  if (started_)
    return;
  started_ = true;
  start_ = engine_.Now();
  reach_start_ = start_;
  carrier_starts_.emplace_back(protocols_.Current(), start_);
  ledger_.Begin(start_);
  const RouteInterface route = engine_.Route(report_.request.address);
  report_.interface_mtu = route.mtu;
  report_.interface_name = route.name;
  FitSmallEchoesToTheLink();
  const PathOpening opening = OpeningFor(route, report_.request.max_ttl);
  const BatchId batch = ledger_.NewBatch();
  for (int i = 0; i < opening.reachability_echoes; ++i)
    Send(Part::kReachability, ProbeWant{ProbePurpose::kReachability, small_, kFullTtl, true},
         batch);
  reachability_rounds_ = 1;
  search_.emplace(family_, report_.interface_mtu, reachable_, std::vector<ReportOf>{}, small_);
  Apply(Part::kSearch, search_->Start(start_, opening.usual_mtus), batch);
  // The nearer routers too, before their distance is known: most paths
  // are that short, and their names are then in with the first answers.
  Apply(Part::kHops, hops_.FirstSweep(opening.early_sweep));
  Plan();
  Update();
}

bool DiagnosisPlanner::Advance(const std::vector<FinishedProbe>& finished) {
  if (!started_ || finished_)
    return false;
  changed_ = false;
  ledger_.Settle(finished,
                 [this](std::size_t index, const EchoOutcome& outcome) { Finish(index, outcome); });
  if (!finished_)
    Plan();
  Update();
  return changed_;
}

std::optional<TimePoint> DiagnosisPlanner::NextWake() const {
  if (finished_)
    return std::nullopt;
  std::optional<TimePoint> wake = ledger_.NextDeadline();
  if (timer_ && (!wake || *timer_ < *wake))
    wake = timer_;
  return wake;
}

void DiagnosisPlanner::Stop() {
  if (finished_)
    return;
  if (!started_) {
    started_ = true;
    start_ = engine_.Now();
    ledger_.Begin(start_);
  }
  report_.verdict.kind = VerdictKind::kStopped;
  End();
}

// --- sending and routing ----------------------------------------------------

std::size_t DiagnosisPlanner::Send(Part part, const ProbeWant& want, std::optional<BatchId> batch) {
  const std::size_t index =
      ledger_.Send(want.purpose, want.packet_size, want.ttl, want.in_batch ? batch : std::nullopt);
  owner_[index] = part;
  if (want.tag != 0)
    tags_[index] = want.tag;
  changed_ = true;
  return index;
}

void DiagnosisPlanner::Apply(Part part, const Step& step, std::optional<BatchId> batch) {
  const bool batched = std::any_of(step.probes.begin(), step.probes.end(),
                                   [](const ProbeWant& want) { return want.in_batch; });
  if (batched && !batch)
    batch = ledger_.NewBatch();
  bool held_previous = false;
  for (const ProbeWant& want : step.probes) {
    if (report_.probes.size() + held_.size() >= kProbeBudget) {
      // The budget is spent: the next plan concludes, now.
      Arm(engine_.Now());
      break;
    }
    // A probe that goes behind another is held with it, or sent with it.
    const bool hold =
        want.with_previous ? held_previous : pacer_.Active() && want.ttl >= hops_.Distance();
    if (hold)
      held_.push_back(Held{part, want, want.in_batch ? batch : std::nullopt});
    else
      Send(part, want, batch);
    held_previous = hold;
  }
  Release();
  if (step.wake)
    Arm(*step.wake);
  if (step.phase)
    report_.phase = *step.phase;
}

// Whatever comes back for `part`'s probes from now on is not its business.
void DiagnosisPlanner::Forget(Part part) {
  std::erase_if(owner_, [part](const auto& entry) { return entry.second == part; });
  std::erase_if(tags_, [this](const auto& entry) { return !owner_.count(entry.first); });
  std::erase_if(held_, [part](const Held& held) { return held.part == part; });
}

void DiagnosisPlanner::Release() {
  const TimePoint now = engine_.Now();
  std::size_t sent = 0;
  while (sent < held_.size() && pacer_.NextSlot() <= now) {
    // One slot each, with the probes that go right behind it: together they
    // tell the pace once all are in.
    std::optional<std::size_t> first;
    do {
      const std::size_t index = Send(held_[sent].part, held_[sent].want, held_[sent].batch);
      first = first.value_or(index);
      paced_[index] = *first;
      ++slots_[*first].pending;
      ++sent;
    } while (sent < held_.size() && held_[sent].want.with_previous);
    pacer_.Used(now);
  }
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(sent));
  if (!held_.empty())
    Arm(pacer_.NextSlot());
}

void DiagnosisPlanner::Finish(std::size_t index, const EchoOutcome& outcome) {
  ledger_.Record(index, outcome);
  report_.round_trip = ledger_.SmoothedRtt();
  changed_ = true;
  const ProbeRecord& record = report_.probes[index];
  hops_.Observe(record, outcome);
  if (outcome.kind == EchoOutcomeKind::kReply) {
    // A reply without the scope that the request named is still the host's.
    if (outcome.from && !SameHostAddress(*outcome.from, report_.request.address))
      report_.replier = outcome.from;
    if (!reachable_ && OfCurrentCarrier(record)) {
      reachable_ = true;
      search_->MarkReachable();
    } else if (!reachable_ && !late_answer_) {
      late_answer_ = ProbeCarrier{record.protocol, record.port};
    }
  } else if ((outcome.kind == EchoOutcomeKind::kTimeExceeded ||
              outcome.kind == EchoOutcomeKind::kTooBig) &&
             Answered(outcome) && !outcome.too_big_locally && outcome.round_trip.count() > 0) {
    silence_.RouterAnswered(outcome.round_trip);
  }
  Route(index, outcome);
}

void DiagnosisPlanner::Route(std::size_t index, const EchoOutcome& outcome) {
  const ProbeRecord& record = report_.probes[index];
  const std::optional<BatchId> batch = ledger_.BatchOf(index);
  // A small echo's loss is the path's, but for one whose TTL runs out at a
  // router that never answers: its silence is that router's.
  const bool tells_loss = record.purpose != ProbePurpose::kHop || hops_.Answered(record.ttl);
  if (IsSmall(record.purpose) && outcome.sent && tells_loss) {
    ++small_sent_;
    if (outcome.kind == EchoOutcomeKind::kTimeout)
      ++small_lost_;
  }
  // A slot whose echoes drew a reply was within the host's pace; one whose
  // small echoes all went unanswered was not. Large echoes alone tell
  // nothing: they may vanish for their size.
  if (auto paced = paced_.find(index); paced != paced_.end()) {
    Slot& slot = slots_[paced->second];
    slot.answered = slot.answered || outcome.kind == EchoOutcomeKind::kReply;
    slot.small_lost =
        slot.small_lost || (IsSmall(record.purpose) && outcome.kind == EchoOutcomeKind::kTimeout);
    if (--slot.pending <= 0) {
      if (slot.answered || slot.small_lost)
        pacer_.Finished(slot.answered);
      slots_.erase(paced->second);
    }
    paced_.erase(paced);
  }
  std::uint32_t tag = 0;
  if (auto it = tags_.find(index); it != tags_.end()) {
    tag = it->second;
    tags_.erase(it);
  }
  auto owner = owner_.find(index);
  if (owner != owner_.end()) {
    const Part part = owner->second;
    owner_.erase(owner);
    switch (part) {
      case Part::kReachability:
        OnReachability(outcome);
        break;
      case Part::kSearch:
        if (record.purpose == ProbePurpose::kSize || record.purpose == ProbePurpose::kConfirm)
          SearchLearns(index, outcome, batch, tag);
        break;
      case Part::kHops:
        hops_.OnOwnProbe(record.ttl);
        break;
      case Part::kLocator:
        locator_->OnOutcome(record.ttl, tag, outcome, hops_.Answered(record.ttl));
        break;
      case Part::kPlacer:
        placer_->OnOutcome(record.ttl, record.packet_size, outcome);
        break;
      case Part::kLoss:
        loss_->OnOutcome(tag, outcome);
        // What a sampled size drew, a reply or a router's report, the
        // search learns too; its silences are the sample's alone.
        if (record.purpose != ProbePurpose::kControl && outcome.kind != EchoOutcomeKind::kTimeout)
          SearchLearns(index, outcome, std::nullopt);
        break;
    }
  }
  // A batch whose small echoes are all in judges its silent size probes.
  if (batch && ledger_.BatchSettled(*batch))
    search_->JudgeBatch(
        *batch, [this](std::size_t silent) { return ledger_.AnsweredBehind(silent); },
        engine_.Now());
}

// Hands a size probe's outcome to the search; a refusal that every further
// probe would meet ends the run.
void DiagnosisPlanner::SearchLearns(std::size_t index, const EchoOutcome& outcome,
                                    std::optional<BatchId> batch, std::uint32_t tag) {
  if (search_->OnOutcome(index, report_.probes[index], outcome, batch, engine_.Now(), tag)) {
    first_failure_ = outcome;
    fatal_ = true;
  }
}

void DiagnosisPlanner::OnReachability(const EchoOutcome& outcome) {
  if (outcome.kind == EchoOutcomeKind::kReply || ShrinkSmallEchoes(outcome))
    return;
  if (!first_failure_ || outcome.kind != EchoOutcomeKind::kTimeout)
    first_failure_ = outcome;
}

// --- the plan: what to do next, after every event ---------------------------

// Asks to be woken at `at`; what the last plan did not ask for again is not
// wanted any more.
void DiagnosisPlanner::Arm(TimePoint at) {
  if (!timer_ || at < *timer_)
    timer_ = at;
}

void DiagnosisPlanner::Plan() {
  timer_.reset();
  if (finished_)
    return;
  TakeLateAnswer();
  if (fatal_) {
    // A protocol after the echoes that this host cannot send (TCP without
    // raw sockets) gives way to the next.
    if (protocols_.Current().protocol == ProbeProtocol::kIcmp || !PassOverRefused()) {
      if (!AwaitingEarlierProtocols())
        NoAnswer();
      return;
    }
  }
  if (OutOfBudget()) {
    report_.verdict.out_of_budget = true;
    if (reachable_)
      Conclude();
    else
      NoAnswer();
    return;
  }
  Arm(start_ + kTimeBudget);
  // Probes that went past the last router that answered are taken as
  // having reached the destination, wherever its distance is not yet known.
  pacer_.Observe(report_.probes, std::min(hops_.Distance(), hops_.LastRouterTtl() + 1),
                 search_->PassMax());
  Release();
  // Routers farther than the first sweep reached, while the destination's
  // first reply is still on its way (see HopFinder::Extend).
  Apply(Part::kHops, hops_.Release());
  if (search_->Contradicted()) {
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
  DropProbesPastTheDestination();
  DropEarlierProtocolsPastTheRouters();
  Apply(Part::kHops, hops_.Sweep(hops_.Reach() - 1));
  if (loss_ && loss_->Pending())
    return;
  if (locator_ && search_->LastChange() >= locator_start_) {
    // Where the silence started was asked before the path changed.
    Forget(Part::kLocator);
    locator_.reset();
    black_hole_hop_ = 0;
    vanish_from_ = 0;
  }
  if (locator_ && locator_->Started() && !locator_->Located()) {
    PlanLocate();
    return;
  }
  if (pacer_.Active())
    search_->SetPaced();
  const Step step = search_->Plan(engine_.Now(), PathLoss().first, PathLoss().second);
  Apply(Part::kSearch, step);
  if (step.done)
    Converged();
}

// Once a reply to a short TTL has measured the destination's distance, the
// routers' probes with as long a TTL can only reach the destination too:
// their answers change nothing.
void DiagnosisPlanner::DropProbesPastTheDestination() {
  if (!hops_.DistanceMeasured())
    return;
  for (auto it = owner_.begin(); it != owner_.end();) {
    if (it->second == Part::kHops && report_.probes[it->first].ttl >= hops_.MeasuredDistance()) {
      ledger_.Drop(it->first);
      hops_.OnOwnProbe(report_.probes[it->first].ttl);
      changed_ = true;
      it = owner_.erase(it);
    } else {
      ++it;
    }
  }
}

// The small echoes that tell how often the path itself loses a packet, and
// those of them lost. Behind a host's limit on its replies, only those with
// an answered echo behind them in their burst: the limit would have taken
// that one too, so their loss was the path's. Elsewhere, every one.
std::pair<int, int> DiagnosisPlanner::PathLoss() const {
  if (!pacer_.Active())
    return {small_sent_, small_lost_};
  int sent = 0;
  int lost = 0;
  const std::vector<ProbeRecord>& records = report_.probes;
  bool answered_later = false;
  // From the last record back: whether a later one of the same burst drew a reply.
  for (std::size_t i = records.size(); i-- > 0;) {
    const ProbeRecord& record = records[i];
    if (i + 1 == records.size() || records[i + 1].sent_at - record.sent_at >= kBurstGap)
      answered_later = false;
    if (!record.finished || !record.sent || record.cancelled || record.ttl < kFullTtl)
      continue;
    if (IsSmall(record.purpose) && answered_later) {
      ++sent;
      lost += record.outcome == EchoOutcomeKind::kTimeout ? 1 : 0;
    }
    answered_later = answered_later || record.outcome == EchoOutcomeKind::kReply;
  }
  return {sent, lost};
}

bool DiagnosisPlanner::OutOfBudget() const {
  return report_.probes.size() >= kProbeBudget || engine_.Now() - start_ >= kTimeBudget;
}

void DiagnosisPlanner::PlanReachability() {
  if (first_failure_ && (first_failure_->kind == EchoOutcomeKind::kRefused ||
                         first_failure_->kind == EchoOutcomeKind::kLocalError)) {
    // More of the same would meet the same refusal. Echoes that cannot go
    // say so (how to allow them matters more than what else answers); a
    // protocol after them that cannot go (TCP without raw sockets) gives way
    // to the next.
    if (protocols_.Current().protocol != ProbeProtocol::kIcmp && PassOverRefused())
      return;
    if (!AwaitingEarlierProtocols())
      NoAnswer();
    return;
  }
  if (MoveOnEarly())
    return;
  const bool only_silence = !first_failure_ || first_failure_->kind == EchoOutcomeKind::kTimeout;
  if (only_silence && reachability_rounds_ < kReachabilityRounds) {
    // All lost at once happens on a lossy path: ask again before the
    // first ones have timed out, as ping does.
    const TimePoint next = reach_start_ + kReachabilitySpacing * reachability_rounds_;
    if (engine_.Now() < next) {
      Arm(next);
      return;
    }
    ++reachability_rounds_;
    Step step;
    for (int i = 0; i < kReachabilityEchoes; ++i)
      step.Probe(ProbePurpose::kReachability, small_);
    if (reachability_rounds_ < kReachabilityRounds)
      step.WakeAt(reach_start_ + kReachabilitySpacing * reachability_rounds_);
    Apply(Part::kReachability, step);
    return;
  }
  if (ledger_.Awaiting(ProbePurpose::kReachability))
    return;
  // Silent to this protocol: the next one, where the path still answered
  // (a router's time exceeded or report), or nothing at all came back.
  if (first_failure_ == std::nullopt || first_failure_->kind == EchoOutcomeKind::kTimeout ||
      first_failure_->kind == EchoOutcomeKind::kTimeExceeded) {
    if (NextProtocol())
      return;
  }
  NoAnswer();
}

void DiagnosisPlanner::Restart() {
  report_.verdict.previous_mtu = search_->PreviousMtu();
  ++restarts_;
  if (const std::optional<ReportOf>& report = search_->ContradictingReport())
    suspects_.push_back(*report);
  else
    path_changed_ = true;
  if (restarts_ > kMaxRestarts) {
    // The path keeps changing: say so with what passed last.
    Verdict& verdict = report_.verdict;
    verdict.kind = VerdictKind::kPathChanged;
    verdict.mtu = search_->PassMax();
    verdict.largest_passing = search_->PassMax();
    verdict.confirmed = false;
    path_changed_ = true;
    End();
    return;
  }
  // Forget the answers in flight; their records stay.
  Forget(Part::kSearch);
  Forget(Part::kLoss);
  Forget(Part::kLocator);
  Forget(Part::kPlacer);
  loss_.reset();
  locator_.reset();
  placer_.reset();
  // The path changed: the route may have too.
  report_.interface_mtu = engine_.Route(report_.request.address).mtu;
  search_.emplace(family_, report_.interface_mtu, reachable_, suspects_, small_);
  Apply(Part::kSearch, search_->Start(engine_.Now()));
  Stamp();
}

// --- once the search has converged ------------------------------------------

void DiagnosisPlanner::PlanLocate() {
  if (!locator_) {
    locator_.emplace(family_);
    locator_start_ = report_.probes.size();
    // The silence itself, once more beside the locator's probes: should the
    // size pass now, the path changed, and where it vanished is asked again.
    Apply(Part::kSearch, search_->Reconfirm(engine_.Now()));
  }
  // On a path that loses packets, a TTL's silences must be more than its
  // loss would make.
  const std::pair<int, int> loss = PathLoss();
  const Step step = locator_->Plan(hops_.Reach(), search_->FailMin(), engine_.Now(),
                                   SilencesToVanish(loss.first, loss.second));
  Apply(Part::kLocator, step);
  if (!step.done)
    return;
  // The locator's probes are in; the silence beside them must be too.
  if (ledger_.Awaiting(ProbePurpose::kConfirm))
    return;
  black_hole_hop_ = locator_->LastAnswered();
  vanish_from_ = locator_->FirstSilent();
  if (HoleCrossedMeanwhile()) {
    // Sizes that the hop drops were carried past it while it dropped
    // them: it loses large echoes, it does not swallow them all.
    black_hole_hop_ = 0;
    vanish_from_ = 0;
    locator_.reset();
    Forget(Part::kLocator);
    SearchLossy();
    return;
  }
  Conclude();
}

// Whether a router beyond the black hole's hop reported on a size that the
// hole drops, for a probe sent after such a size first vanished: the hole
// was there then, and let it through.
bool DiagnosisPlanner::HoleCrossedMeanwhile() const {
  if (black_hole_hop_ == 0)
    return false;
  const std::uint32_t fail_min = search_->FailMin();
  std::optional<std::size_t> first_silence;
  for (std::size_t i = 0; i < report_.probes.size() && !first_silence; ++i) {
    const ProbeRecord& record = report_.probes[i];
    if (record.finished && record.sent && record.outcome == EchoOutcomeKind::kTimeout &&
        record.ttl == kFullTtl && record.packet_size >= fail_min && !IsSmall(record.purpose))
      first_silence = i;
  }
  if (!first_silence)
    return false;
  for (const TooBigReport& r : search_->Reports()) {
    if (hops_.TtlOf(r.from) > black_hole_hop_ && r.size >= fail_min && r.probe > *first_silence)
      return true;
  }
  return false;
}

// Large echoes are lost for their size: the search goes on, with as many
// silences before a size is too big as the loss measured calls for.
void DiagnosisPlanner::SearchLossy() {
  search_->SetLossy(loss_ ? loss_->LargeSent() : 0, loss_ ? loss_->LargeLost() : 0);
  const Step step = search_->Plan(engine_.Now(), PathLoss().first, PathLoss().second);
  Apply(Part::kSearch, step);
  if (step.done)
    Converged();
}

// The search's upper bound is a silence that no router's report explains.
bool DiagnosisPlanner::UnexplainedSilence() const {
  return search_->FailedHow() == SizeSearch::FailedBy::kSilence &&
         !search_->ReportedMtu(search_->PassMax()) && search_->PassMax() < search_->Top();
}

bool DiagnosisPlanner::BlackHoleSuspected() const {
  return UnexplainedSilence() && !SizeDependentLoss();
}

bool DiagnosisPlanner::SizeDependentLoss() const {
  return search_->Lossy() || (loss_ && !loss_->Pending() && loss_->SizeDependent());
}

// The size whose loss what the search found still needs a sample of, with
// small echoes beside it (0: none). Its silences may be loss that grows
// with size rather than an MTU: so it is when a size was lost that later
// passed, or a smaller one was lost (the sample is of the largest size that
// passed), and before a black hole is called, since a link that loses most
// large echoes makes three silences in a row often (the sample is of the
// silent size: a black hole never lets it through).
std::uint32_t DiagnosisPlanner::SizeToSample() const {
  // Once loss is known to grow with size, the search asks for as many
  // silences as it calls for, and the figures given are of the size it
  // ended on.
  if (search_->Lossy())
    return search_->PassMax() > small_ && !sampled_.count(search_->PassMax()) ? search_->PassMax()
                                                                              : 0;
  if (SizeDependentLoss())
    return 0;
  if (search_->Suspicious() && !sampled_.count(search_->PassMax()))
    return search_->PassMax();
  if (UnexplainedSilence() && !sampled_.count(search_->FailMin()))
    return search_->FailMin();
  return 0;
}

// Sends what the sample of loss still needs; true once it is in.
bool DiagnosisPlanner::LossSampled() {
  // A round that the budget cannot hold is not begun: the figures stay
  // those of the last whole sample.
  // Behind a host's limit on its replies the pairs go at its pace, one a
  // slot: so many slots must fit in the time left.
  const bool room =
      report_.probes.size() + 2 * kLossSample <= kProbeBudget &&
      (!pacer_.Active() || engine_.Now() + kLossSample * pacer_.Interval() < start_ + kTimeBudget);
  if (loss_) {
    if (loss_->Pending())
      return false;
    // A sample that leans towards loss growing with size is finished
    // first, wherever the search has gone meanwhile.
    if (loss_->WantsMore() && room) {
      Apply(Part::kLoss, loss_->More());
      return false;
    }
  }
  const std::uint32_t size = SizeToSample();
  // A sample of another size tells nothing of this one; a few at most,
  // and the last one of the size the search ended on.
  if (size == 0 || !room ||
      (sampled_.size() >= static_cast<std::size_t>(kLossSamples) && !search_->Lossy()))
    return true;
  sampled_.insert(size);
  Forget(Part::kLoss);
  loss_.emplace(family_, static_cast<std::uint32_t>(order_()));
  Apply(Part::kLoss, loss_->Start(size, size <= search_->PassMax()));
  return false;
}

// Sends what naming the routers still needs; true once it is known.
bool DiagnosisPlanner::HopsKnown() {
  const Step step = hops_.Complete(!UnseenReporters().empty(), OverdueHops());
  Apply(Part::kHops, step);
  return step.done;
}

// The routers that refused a size and have no hop: the one whose report
// set the MTU, and the others that named one.
std::vector<ReportPlacer::Reporter> DiagnosisPlanner::UnseenReporters() const {
  std::vector<ReportPlacer::Reporter> unseen;
  auto add = [&](const TooBigReport& r) {
    if (hops_.TtlOf(r.from) != 0)
      return;
    for (const ReportPlacer::Reporter& known : unseen) {
      if (known.address == r.from)
        return;
    }
    unseen.push_back(ReportPlacer::Reporter{r.from, r.size});
  };
  for (const TooBigReport& r : search_->Reports())
    add(r);
  if (const std::optional<TooBigReport> unnamed = search_->UnnamedReport())
    add(*unnamed);
  return unseen;
}

// Sends what placing the unseen reporters by their probes' TTLs needs;
// true once they are placed as far as the TTLs tell.
bool DiagnosisPlanner::ReportersPlaced() {
  if (!placer_) {
    const std::vector<ReportPlacer::Reporter> unseen = UnseenReporters();
    // As many copies of each as are all lost together hardly ever, and
    // enough that a hop which balances over two routers names both.
    const std::pair<int, int> loss = PathLoss();
    const int copies = std::max(4, SilencesToVanish(loss.first, loss.second) - 1);
    const auto wanted =
        static_cast<std::size_t>(copies) * unseen.size() * static_cast<std::size_t>(hops_.Reach());
    if (unseen.empty() || report_.probes.size() + wanted > kProbeBudget)
      return true;
    placer_.emplace();
    Apply(Part::kPlacer, placer_->Start(unseen, hops_.Reach(), copies));
  }
  if (!placer_->Done())
    return false;
  for (const ReportPlacer::Reporter& reporter : UnseenReporters()) {
    if (const std::uint8_t hop = placer_->HopOf(reporter.address); hop != 0)
      hops_.Place(reporter.address, hop);
  }
  return true;
}

// The TTLs whose last router's probe is out longer than an echo to the
// destination waits: it or its answer was most likely lost. Wakes the run
// when the next one falls due.
std::set<std::uint8_t> DiagnosisPlanner::OverdueHops() {
  std::map<std::uint8_t, std::chrono::microseconds> last_sent;
  for (const auto& [index, part] : owner_) {
    if (part != Part::kHops)
      continue;
    const ProbeRecord& record = report_.probes[index];
    last_sent[record.ttl] = std::max(last_sent[record.ttl], record.sent_at);
  }
  std::set<std::uint8_t> overdue;
  const std::chrono::microseconds now = ledger_.Since(engine_.Now());
  const std::chrono::microseconds wait = ledger_.EchoWait();
  for (const auto& [ttl, sent] : last_sent) {
    if (now - sent >= wait)
      overdue.insert(ttl);
    else
      Arm(start_ + std::chrono::duration_cast<EngineClock::duration>(sent + wait));
  }
  return overdue;
}

void DiagnosisPlanner::Converged() {
  if (!LossSampled())
    return;
  if (SizeDependentLoss() && !search_->Lossy()) {
    // The silences that bounded the search may be that loss.
    SearchLossy();
    return;
  }
  if (BlackHoleSuspected()) {
    if (!HopsKnown())
      return;
    PlanLocate();
    return;
  }
  const bool reported = !search_->Reports().empty() || search_->UnnamedReport();
  if (reported && (!HopsKnown() || !ReportersPlaced()))
    return;
  Conclude();
}

// --- the verdict ------------------------------------------------------------

void DiagnosisPlanner::Conclude() {
  if (finished_)
    return;
  const std::uint32_t pass_max = search_->PassMax();
  const std::uint32_t fail_min = search_->FailMinOrZero();
  Verdict& verdict = report_.verdict;
  verdict.largest_passing = pass_max;
  verdict.smallest_failing = fail_min;
  verdict.mtu = pass_max;
  const std::pair<int, int> loss = PathLoss();
  verdict.confirmed =
      !verdict.out_of_budget &&
      (fail_min == pass_max + 1 || pass_max >= LargestEchoDatagram(family_)) &&
      (pass_max >= SmallestSureMtu(family_) || search_->SureOfSilence(loss.first, loss.second));
  verdict.kind = VerdictKind::kPathMtu;
  BuildHops(true);
  if (const std::optional<ReportOf>& wrong = search_->Disproved()) {
    DisprovedReport disproved;
    disproved.hop.ttl = hops_.TtlOf(wrong->from);
    disproved.hop.address = wrong->from;
    disproved.hop.mtu = pass_max;
    disproved.reported_mtu = wrong->mtu;
    disproved.passing = pass_max;
    verdict.disproved_report = disproved;
  }
  // A restart for a report that turned out wrong was no change of the path.
  for (const ReportOf& suspect : suspects_) {
    if (!(search_->Disproved() && suspect == *search_->Disproved()))
      path_changed_ = true;
  }
  if (!path_changed_)
    verdict.previous_mtu = 0;

  if (const std::optional<ReportOf> narrowest = search_->NarrowestWay()) {
    verdict.narrower_way = NarrowingHop(narrowest->from, narrowest->mtu);
    verdict.wider_way_passing = search_->WiderWayPassing();
  }

  const bool beyond_interface = report_.interface_mtu != 0 && pass_max > report_.interface_mtu;
  if (beyond_interface && search_->FailedHow() != SizeSearch::FailedBy::kLocal) {
    // Sizes passed that this host's own link cannot carry unfragmented.
    verdict.kind = VerdictKind::kDontFragmentIgnored;
    verdict.mtu = report_.interface_mtu;
  } else if (SizeDependentLoss()) {
    verdict.kind = VerdictKind::kSizeDependentLoss;
    // Without a sample (behind a host's reply limit, or past the samples a
    // run takes) a hole seen to be crossed still shows the loss.
    if (loss_) {
      verdict.large_loss_size = loss_->LargeSize();
      verdict.large_loss_percent = loss_->LargeLossPercent();
      verdict.small_loss_percent = loss_->SmallLossPercent();
    }
  } else if (BlackHoleSuspected() && !verdict.out_of_budget &&
             (verdict.confirmed || pass_max >= SmallestSureMtu(family_))) {
    verdict.kind = VerdictKind::kBlackHole;
    verdict.vanish_from_ttl = vanish_from_;
    // Every router that answered let the large probes through: the
    // silence lies past the last of them.
    verdict.beyond_last_router = vanish_from_ != 0 && vanish_from_ >= hops_.Distance();
    if (const std::uint32_t before = ReportedBeyondBlackHole(); before != 0 && !path_changed_) {
      path_changed_ = true;
      verdict.previous_mtu = before;
    }
  }
  if (verdict.kind == VerdictKind::kPathMtu && !path_changed_ && !search_->SeveralWays()) {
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
std::uint32_t DiagnosisPlanner::ReorderedReports() const {
  const std::vector<TooBigReport>& reports = search_->Reports();
  for (const TooBigReport& near : reports) {
    const std::uint8_t near_ttl = hops_.TtlOf(near.from);
    for (const TooBigReport& far : reports) {
      const std::uint8_t far_ttl = hops_.TtlOf(far.from);
      if (near_ttl != 0 && far_ttl > near_ttl && near.size <= far.size && near.mtu < far.mtu)
        return near.probe > far.probe ? far.mtu : near.mtu;
    }
  }
  return 0;
}

// A router beyond the black hole that reported on a size the black hole now
// drops: that size once passed it. Gives that router's MTU (0: none).
std::uint32_t DiagnosisPlanner::ReportedBeyondBlackHole() const {
  if (black_hole_hop_ == 0)
    return 0;
  for (const TooBigReport& r : search_->Reports()) {
    if (hops_.TtlOf(r.from) > black_hole_hop_ && r.size >= search_->FailMinOrZero())
      return r.mtu;
  }
  return 0;
}

// The hops as far as they are known; with `final`, the verdict's too.
void DiagnosisPlanner::BuildHops(bool final) {
  std::vector<Hop> hops;
  for (const auto& [ttl, address] : hops_.Known()) {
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
  const std::uint32_t pass_max = search_->PassMax();
  const TooBigReport* narrowest = nullptr;
  for (const TooBigReport& r : search_->Reports()) {
    Hop& hop = find_or_add(hops_.TtlOf(r.from), r.from);
    hop.role = HopRole::kNarrowing;
    hop.mtu = hop.mtu == 0 ? r.mtu : std::min(hop.mtu, r.mtu);
    if (!narrowest || r.mtu < narrowest->mtu)
      narrowest = &r;
  }
  Verdict& verdict = report_.verdict;
  if (final && narrowest && narrowest->mtu == pass_max) {
    for (const Hop& hop : hops) {
      if (hop.address && *hop.address == narrowest->from)
        verdict.narrowing = hop;
    }
  }
  // A router that refused the size above what passes, and named no MTU:
  // it narrows the path to what the echoes show.
  const std::optional<TooBigReport> unnamed = search_->UnnamedReport();
  if (unnamed && search_->FailedHow() == SizeSearch::FailedBy::kReport &&
      unnamed->size == search_->FailMinOrZero() && !(narrowest && narrowest->mtu == pass_max)) {
    Hop& hop = find_or_add(hops_.TtlOf(unnamed->from), unnamed->from);
    hop.role = HopRole::kNarrowing;
    hop.mtu = pass_max;
    hop.mtu_unreported = true;
    if (final)
      verdict.narrowing = hop;
  }
  if (black_hole_hop_ != 0 && hops_.Known().count(black_hole_hop_)) {
    Hop& hop = find_or_add(black_hole_hop_, hops_.Known().at(black_hole_hop_));
    hop.role = HopRole::kBlackHole;
    hop.mtu = pass_max;
    if (final)
      verdict.narrowing = hop;
  }
  Hop destination;
  int distance = hops_.Distance();
  if (!hops_.DistanceMeasured()) {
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
      record.hop = hops_.TtlOf(*record.from);
  }
}

void DiagnosisPlanner::NoAnswer() {
  // Echoes and UDP went out: that TCP could not follow says nothing of
  // the destination.
  if (protocols_.Tried().size() > 1 && first_failure_ &&
      first_failure_->kind == EchoOutcomeKind::kRefused)
    first_failure_.reset();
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
  if (verdict.kind == VerdictKind::kNoAnswer && KeepWhatThePathTold())
    verdict.kind = VerdictKind::kDestinationSilent;
  else
    report_.hops.clear();
  End();
}

// The destination answered nothing, but the routers on the way did: their
// hops, and the smallest next-hop MTU that one of them reported, which
// bounds the path MTU (a router's report of MTU 0 bounds nothing).
bool DiagnosisPlanner::KeepWhatThePathTold() {
  std::vector<TooBigReport> reports = kept_reports_;
  if (search_)
    reports.insert(reports.end(), search_->Reports().begin(), search_->Reports().end());
  if (hops_.Known().empty() && reports.empty())
    return false;
  BuildHops(false);
  // The searches of the protocols before the last had reports too (the
  // last may have had none: refused, or stopped before its sizes).
  for (const TooBigReport& r : kept_reports_) {
    for (Hop& hop : report_.hops) {
      if (hop.address && *hop.address == r.from && r.mtu != 0 &&
          (hop.role == HopRole::kRouter || hop.role == HopRole::kNarrowing)) {
        hop.role = HopRole::kNarrowing;
        hop.mtu = hop.mtu == 0 ? r.mtu : std::min(hop.mtu, r.mtu);
      }
    }
  }
  Verdict& verdict = report_.verdict;
  const TooBigReport* narrowest = nullptr;
  for (const TooBigReport& r : reports) {
    if (r.mtu != 0 && (!narrowest || r.mtu < narrowest->mtu))
      narrowest = &r;
  }
  verdict.confirmed = false;
  verdict.mtu = 0;
  if (narrowest) {
    verdict.mtu = narrowest->mtu;
    verdict.narrowing = NarrowingHop(narrowest->from, narrowest->mtu);
  }
  return true;
}

void DiagnosisPlanner::Stamp() {
  report_.duration = ledger_.Since(engine_.Now());
}

void DiagnosisPlanner::Update() {
  report_.passing = search_ ? search_->PassMax() : 0;
  report_.failing = search_ ? search_->FailMinOrZero() : 0;
  std::size_t sent = 0;
  std::size_t lost = 0;
  for (const ProbeRecord& record : report_.probes) {
    if (record.sent)
      ++sent;
    // An answer that came after the probe was given up on was no loss.
    if (record.finished && record.sent && record.outcome == EchoOutcomeKind::kTimeout &&
        record.late_answer.count() == 0)
      ++lost;
  }
  report_.probes_sent = sent;
  report_.probes_lost = lost;
  if (changed_ && !finished_)
    BuildHops(false);
  if (started_)
    Stamp();
}

void DiagnosisPlanner::End() {
  report_.verdict.carrier = protocols_.Current();
  report_.verdict.tried = protocols_.Tried();
  report_.verdict.others_unanswered_for = OthersUnansweredFor();
  report_.verdict.unsent = refused_;
  held_.clear();
  ledger_.CancelAll();
  finished_ = true;
  report_.phase = Phase::kDone;
  changed_ = true;
  Update();
}

}  // namespace quarnel::path
