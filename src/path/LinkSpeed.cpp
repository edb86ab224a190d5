/*
 * Measures the links of a path as a state machine driven by finished probes. Start fixes the probe
 * sizes and the time limit; the run then goes from finding the hops to measuring in rounds, and
 * ends as done or stopped. On an Advance the ledger passes the run's answers to Finish, which
 * feeds the hop finder, the estimate and the rounds, and a single Plan then moves the phase on and
 * sends what comes next. End completes the one report that all of this fills.
 */
#include "path/LinkSpeed.h"

#include <map>

#include "path/LinkSpeedEstimate.h"
#include "path/LinkSpeedHops.h"
#include "path/LinkSpeedRounds.h"
#include "path/LinkSpeedStop.h"
#include "path/ProbeLedger.h"
#include "path/RunSteps.h"

namespace quarnel::path {
namespace {

using std::chrono::microseconds;

// Sizes per hop: enough points to see a line and its scatter.
constexpr std::size_t kSizes = 16;
// The smallest probe's payload beyond the engine's own tag.
constexpr std::uint32_t kSmallestPayload = 36;

DiagnosisRequest LedgerRequest(const LinkSpeedRequest& request) {
  DiagnosisRequest ledger;
  ledger.address = request.destination;
  ledger.probe_timeout = request.probe_timeout;
  ledger.max_ttl = request.max_ttl;
  return ledger;
}

LinkSpeedReport ReportFor(LinkSpeedRequest request) {
  LinkSpeedReport report;
  report.request = std::move(request);
  return report;
}

}  // namespace

// The planner of link speeds, as the diagnosis has one: it runs the parts
// (the hops, the rounds, the fit, the stop rule) after every event, sends
// what they ask for through the ledger that the diagnosis keeps its probes
// with, and routes each answer back to the part that asked for it.
class LinkSpeedMeasurement::Impl {
 public:
  // Members are built in the order they are declared, and later ones lean on earlier ones:
  // `request` has been moved from once report_ is built, so the ledger and the hop finder take
  // what they need from report_.
  Impl(EchoEngine& engine, LinkSpeedRequest request)
      : engine_(engine),
        report_(ReportFor(std::move(request))),
        family_(report_.request.destination.family),
        ledger_(engine, LedgerRequest(report_.request), report_.probes),
        hops_(family_, report_.request.max_ttl) {
    // The fit reads microseconds: every probe counts from when it left.
    ledger_.StampSends(true);
  }

  ~Impl() { ledger_.CancelAll(); }

  void Start() {
    if (started_)
      return;
    started_ = true;
    start_ = engine_.Now();
    ledger_.Begin(start_);
    // The budget counts from here, so finding the hops uses up part of it.
    stop_.emplace(start_ + report_.request.budget);
    const std::uint32_t smallest = EchoHeaderBytes(family_) + kSmallestPayload;
    const std::uint32_t largest = report_.request.path_mtu;
    // With more than 16 bytes between smallest and largest, each of the 15 steps below is longer
    // than one byte, so no size comes twice. A narrower path ends the run at once, with no links
    // in the report.
    if (largest <= smallest + kSizes) {
      End(SpeedPhase::kDone);
      return;
    }
    // Evenly spaced and rounded down, with both ends included: from 64 to 1500 bytes the sizes are
    // 64, 159, 255 and so on up to 1500.
    for (std::size_t i = 0; i < kSizes; ++i) {
      report_.sizes.push_back(
          static_cast<std::uint32_t>(smallest + (largest - smallest) * i / (kSizes - 1)));
    }
    report_.phase = SpeedPhase::kFindingHops;
    Plan();
  }

  bool Advance(const std::vector<FinishedProbe>& finished) {
    if (!started_ || Finished())
      return false;
    changed_ = false;
    ledger_.Settle(finished, [this](std::size_t index, const EchoOutcome& outcome) {
      Finish(index, outcome);
    });
    Plan();
    report_.duration = ledger_.Since(engine_.Now());
    return changed_;
  }

  std::optional<EngineClock::time_point> NextWake() const {
    if (!started_ || Finished())
      return std::nullopt;
    std::optional<TimePoint> wake = ledger_.NextDeadline();
    for (const std::optional<TimePoint>& at : {rounds_wake_, time_wake_}) {
      if (at && (!wake || *at < *wake))
        wake = at;
    }
    return wake;
  }

  bool Finished() const {
    return report_.phase == SpeedPhase::kDone || report_.phase == SpeedPhase::kStopped;
  }

  void Stop() {
    if (!started_ || Finished())
      return;
    End(SpeedPhase::kStopped);
  }

  const LinkSpeedReport& Report() const { return report_; }

 private:
  enum class Part : std::uint8_t { kHops, kRounds };

  void Apply(Part part, const Step& step) {
    for (const ProbeWant& want : step.probes) {
      const std::size_t index =
          ledger_.Send(want.purpose, want.packet_size, want.ttl, std::nullopt);
      owner_[index] = part;
      if (part == Part::kRounds)
        rounds_->Sent(index);
      changed_ = true;
    }
  }

  void Finish(std::size_t index, const EchoOutcome& outcome) {
    ledger_.Record(index, outcome);
    changed_ = true;
    const ProbeRecord& record = report_.probes[index];
    // The hop finder learns from the answers to the rounds' probes too, so this comes before the
    // owner is looked up.
    hops_.Observe(record, outcome);
    const auto owner = owner_.find(index);
    if (owner == owner_.end())
      return;
    const Part part = owner->second;
    owner_.erase(owner);
    if (part == Part::kHops) {
      hops_.OnOwnProbe(record.ttl);
      return;
    }
    // What counts: a router's time exceeded before the destination, the
    // echo reply at it. Anything else says nothing of this hop's links.
    const bool at_destination = record.ttl == report_.destination_ttl;
    const bool answer = at_destination ? outcome.kind == EchoOutcomeKind::kReply
                                       : outcome.kind == EchoOutcomeKind::kTimeExceeded;
    if (answer) {
      ++report_.answered;
      if (outcome.send_stamped)
        ++report_.stamped;
      // The links stand in TTL order from 1, so a TTL's link is at ttl - 1. A probe of the rounds
      // implies that BeginMeasuring has run, so rounds_ and estimate_ exist here.
      LinkSpeed& link = report_.links[record.ttl - 1];
      // The first measured answer replaces the address that BeginMeasuring filled in; a different
      // router answering later at this TTL leaves it alone.
      if (!link.address || link.answers == 0)
        link.address = outcome.from;
      ++link.answers;
      if (link.answers == 1 || outcome.round_trip < link.min_round_trip)
        link.min_round_trip = outcome.round_trip;
      estimate_->Add(record.ttl, record.packet_size, outcome.round_trip);
      // Each answer of the destination tries a fit until one is valid, and the rounds then get the
      // pace at once, not only after the round is complete.
      if (at_destination && !estimate_->PaceKnown()) {
        estimate_->PaceBy(link);
        rounds_->SetPace(estimate_->PerByte(), estimate_->PaceKnown());
      }
    }
    rounds_->Finished(index, record.ttl, answer);
  }

  // Each check reads the phase afresh: once the hops are found, the first round is planned in this
  // same call. Complete rounds are looked at before the clock, so estimates that settle with the
  // last answers end the run as stable, not as out of time.
  void Plan() {
    if (report_.phase == SpeedPhase::kFindingHops) {
      const Step step = hops_.Plan();
      Apply(Part::kHops, step);
      if (step.done)
        BeginMeasuring();
    }
    if (report_.phase == SpeedPhase::kMeasuring)
      AfterRounds();
    if (Finished())
      return;
    const TimePoint now = engine_.Now();
    const Step time = stop_->At(now);
    time_wake_ = time.wake;
    if (time.done) {
      report_.out_of_time = true;
      End(SpeedPhase::kDone);
      return;
    }
    if (report_.phase == SpeedPhase::kMeasuring) {
      const Step step = rounds_->Plan(now);
      Apply(Part::kRounds, step);
      rounds_wake_ = step.wake;
      if (step.done)
        End(SpeedPhase::kDone);
    }
  }

  void BeginMeasuring() {
    const std::uint8_t d = hops_.DestinationTtl();
    if (d == 0) {
      End(SpeedPhase::kDone);
      return;
    }
    report_.destination_ttl = d;
    std::vector<std::uint8_t> ttls;
    for (std::uint8_t ttl = 1; ttl <= d; ++ttl) {
      LinkSpeed link;
      link.ttl = ttl;
      link.destination = ttl == d;
      link.from_ttl = static_cast<std::uint8_t>(ttl - 1);
      link.address = hops_.AddressAt(ttl);
      if (!link.address) {
        // Where the hop finder has no address for a TTL, the diagnosis's hops may still name one.
        for (const Hop& hop : report_.request.hops) {
          if (hop.ttl == ttl)
            link.address = hop.address;
        }
      }
      report_.links.push_back(link);
      ttls.push_back(ttl);
    }
    rounds_.emplace(family_, report_.sizes, std::move(ttls), d);
    estimate_.emplace(family_, report_.sizes);
    report_.phase = SpeedPhase::kMeasuring;
    changed_ = true;
  }

  // After each complete round: fit again, and end once every estimate has
  // held still (or no hop is left to probe).
  void AfterRounds() {
    // One batch of answers may complete several rounds; each is counted and given to the stop rule
    // in turn. An End inside the loop changes the phase, which Finished() then sees.
    while (!Finished() && report_.rounds < rounds_->CompleteRounds()) {
      ++report_.rounds;
      changed_ = true;
      const Step fit = Refit();
      rounds_->SetPace(estimate_->PerByte(), estimate_->PaceKnown());
      rounds_->Prefer(fit.probes);
      if (rounds_->Live().empty()) {
        End(SpeedPhase::kDone);
        return;
      }
      const Step stop = stop_->AfterRound(report_.rounds, report_.links, rounds_->Live());
      // Both must agree: the stop rule, and a fit that leaves no link pending. Running out of hops
      // to probe, above, ends the run without marking it stable.
      if (stop.done && fit.done) {
        report_.stable = true;
        End(SpeedPhase::kDone);
      }
    }
  }

  // The bottleneck is picked from the links as just fitted, so it has to come second.
  Step Refit() {
    const Step step = estimate_->Refit(report_.links);
    report_.bottleneck = FindBottleneck(report_.links);
    return step;
  }

  // Links are listed only by BeginMeasuring, which also creates estimate_, so the check for an
  // empty list keeps Refit away from an estimate that does not exist yet. The last fit takes in
  // answers that came after the last complete round; only then do links still pending become not
  // measured.
  void End(SpeedPhase phase) {
    ledger_.CancelAll();
    owner_.clear();
    if (!report_.links.empty())
      Refit();
    for (LinkSpeed& link : report_.links) {
      if (link.state == LinkState::kPending)
        link.state = LinkState::kNotMeasured;
    }
    report_.phase = phase;
    rounds_wake_.reset();
    time_wake_.reset();
    changed_ = true;
    if (started_)
      report_.duration = ledger_.Since(engine_.Now());
  }

  EchoEngine& engine_;
  LinkSpeedReport report_;
  AddressFamily family_;
  ProbeLedger ledger_;
  LinkSpeedHops hops_;
  std::optional<LinkSpeedRounds> rounds_;
  std::optional<LinkSpeedEstimate> estimate_;
  std::optional<LinkSpeedStop> stop_;
  std::map<std::size_t, Part> owner_;  // record -> the part that asked for it
  std::optional<TimePoint> rounds_wake_, time_wake_;
  TimePoint start_{};
  bool started_ = false;
  bool changed_ = false;
};

LinkSpeedMeasurement::LinkSpeedMeasurement(EchoEngine& engine, LinkSpeedRequest request)
    : impl_(std::make_unique<Impl>(engine, std::move(request))) {}
LinkSpeedMeasurement::~LinkSpeedMeasurement() = default;
void LinkSpeedMeasurement::Start() {
  impl_->Start();
}
bool LinkSpeedMeasurement::Advance(const std::vector<FinishedProbe>& finished) {
  return impl_->Advance(finished);
}
std::optional<EngineClock::time_point> LinkSpeedMeasurement::NextWake() const {
  return impl_->NextWake();
}
bool LinkSpeedMeasurement::Finished() const {
  return impl_->Finished();
}
void LinkSpeedMeasurement::Stop() {
  impl_->Stop();
}
const LinkSpeedReport& LinkSpeedMeasurement::Report() const {
  return impl_->Report();
}

// A verdict without an MTU gives no request, since that MTU is the largest size to be sent. The
// budget is not set here and keeps the request's own default.
std::optional<LinkSpeedRequest> LinkSpeedRequestFor(const PathReport& report) {
  if (report.verdict.mtu == 0)
    return std::nullopt;
  LinkSpeedRequest request;
  request.destination = report.request.address;
  request.path_mtu = report.verdict.mtu;
  request.hops = report.hops;
  request.max_ttl = report.request.max_ttl;
  request.probe_timeout = report.request.probe_timeout;
  return request;
}

LinkSpeedReport RunLinkSpeeds(EchoEngine& engine, LinkSpeedRequest request,
                              const std::function<void(const LinkSpeedReport&)>& progress,
                              const std::function<bool()>& stop) {
  LinkSpeedMeasurement measurement(engine, std::move(request));
  return RunSteps(engine, measurement, progress, stop);
}

}  // namespace quarnel::path
