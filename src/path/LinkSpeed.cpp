#include "path/LinkSpeed.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "path/LinkSpeedFit.h"
#include "path/RunSteps.h"

namespace quarnel::path {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Sizes per hop: enough points to see a line and its scatter.
constexpr std::size_t kSizes = 16;
// The smallest probe's payload beyond the engine's own tag.
constexpr std::uint32_t kSmallestPayload = 36;
// Rounds before any estimate may count as stable, and how much a speed may
// move between two rounds and still count as holding still.
constexpr std::size_t kMinRounds = 4;
constexpr double kSteady = 0.03;
constexpr int kSteadyChecks = 2;
// Probes in flight at once, and the least time between two sends: kind to
// routers that limit their errors, and far from any link's queue.
constexpr std::size_t kMostInFlight = 16;
constexpr microseconds kLeastGap{1000};
// However slow the estimate, a probe a fifth of a second.
constexpr microseconds kLongestGap{200000};
// How much longer than the slowest link's share the gap is.
constexpr double kGapMargin = 1.5;
// A hop that answered none of this many probes is taken as silent.
constexpr std::size_t kSilentAfter = 2 * kSizes;

struct Cell {
  std::uint8_t ttl = 0;
  std::uint32_t size = 0;
};

struct Flying {
  std::size_t index = 0;  // in the report's probes
  std::size_t round = 0;  // 0: finding the hops
};

}  // namespace

class LinkSpeedMeasurement::Impl {
 public:
  Impl(EchoEngine& engine, LinkSpeedRequest request) : engine_(engine), random_(19) {
    report_.request = std::move(request);
  }

  ~Impl() { CancelAll(); }

  void Start() {
    if (started_)
      return;
    started_ = true;
    start_ = engine_.Now();
    deadline_ = start_ + report_.request.budget;
    const AddressFamily family = report_.request.destination.family;
    const std::uint32_t smallest = EchoHeaderBytes(family) + kSmallestPayload;
    const std::uint32_t largest = report_.request.path_mtu;
    if (largest <= smallest + kSizes) {
      Finish(SpeedPhase::kDone);
      return;
    }
    for (std::size_t i = 0; i < kSizes; ++i) {
      report_.sizes.push_back(
          static_cast<std::uint32_t>(smallest + (largest - smallest) * i / (kSizes - 1)));
    }
    // Every TTL at once with a small echo: the routers answer, and so does
    // the destination from its own distance on. The report's distance of the
    // destination bounds nothing: it may be a guess from the reply's TTL.
    const std::uint8_t last = report_.request.max_ttl;
    const microseconds rtt = report_.request.round_trip;
    finding_timeout_ =
        std::clamp<milliseconds>(std::chrono::ceil<milliseconds>(4 * rtt) + milliseconds(200),
                                 milliseconds(300), report_.request.probe_timeout);
    report_.phase = SpeedPhase::kFindingHops;
    for (std::uint8_t ttl = 1; ttl <= last && ttl != 0; ++ttl)
      Send(Cell{ttl, smallest}, 0, finding_timeout_);
  }

  bool Advance(const std::vector<FinishedProbe>& finished) {
    if (!started_ || Finished())
      return false;
    bool changed = false;
    for (const FinishedProbe& probe : finished) {
      const auto found = flying_.find(probe.id);
      if (found == flying_.end())
        continue;
      const Flying flying = found->second;
      flying_.erase(found);
      Record(flying, probe.outcome);
      changed = true;
    }
    const EngineClock::time_point now = engine_.Now();
    report_.duration = Since(now);
    if (report_.phase == SpeedPhase::kFindingHops && flying_.empty()) {
      BeginMeasuring();
      changed = true;
    }
    if (report_.phase == SpeedPhase::kMeasuring) {
      changed |= CheckRounds();
      if (report_.phase == SpeedPhase::kMeasuring && now >= deadline_) {
        report_.out_of_time = true;
        Finish(SpeedPhase::kDone);
        return true;
      }
      if (report_.phase == SpeedPhase::kMeasuring)
        changed |= SendDue(now);
    } else if (report_.phase == SpeedPhase::kFindingHops && now >= deadline_) {
      report_.out_of_time = true;
      Finish(SpeedPhase::kDone);
      return true;
    }
    return changed;
  }

  std::optional<EngineClock::time_point> NextWake() const {
    if (!started_ || Finished())
      return std::nullopt;
    EngineClock::time_point wake = deadline_;
    // An empty queue is refilled at the next send.
    if (report_.phase == SpeedPhase::kMeasuring && flying_.size() < InFlightLimit())
      wake = std::min(wake, next_send_);
    return wake;
  }

  bool Finished() const {
    return report_.phase == SpeedPhase::kDone || report_.phase == SpeedPhase::kStopped;
  }

  void Stop() {
    if (!started_ || Finished())
      return;
    Finish(SpeedPhase::kStopped);
  }

  const LinkSpeedReport& Report() const { return report_; }

 private:
  microseconds Since(EngineClock::time_point at) const {
    return std::chrono::duration_cast<microseconds>(at - start_);
  }

  void Send(const Cell& cell, std::size_t round, milliseconds timeout) {
    const AddressFamily family = report_.request.destination.family;
    EchoRequest request;
    request.destination = report_.request.destination;
    request.payload_size = cell.size - EchoHeaderBytes(family);
    request.dont_fragment = true;
    request.ttl = cell.ttl;
    request.timeout = timeout;
    // The fit reads microseconds: every probe counts from when it left.
    request.transmit_stamp = true;
    const EngineClock::time_point now = engine_.Now();
    const ProbeId id = engine_.Send(request);
    SpeedProbe probe;
    probe.id = id;
    probe.ttl = cell.ttl;
    probe.packet_size = cell.size;
    probe.sent_at = Since(now);
    report_.probes.push_back(probe);
    flying_.emplace(id, Flying{report_.probes.size() - 1, round});
    if (round != 0)
      ++round_outstanding_[round];
  }

  void Record(const Flying& flying, const EchoOutcome& outcome) {
    SpeedProbe& probe = report_.probes[flying.index];
    probe.finished = true;
    probe.outcome = outcome.kind;
    probe.from = outcome.from;
    probe.send_stamped = outcome.send_stamped;
    if (flying.round != 0) {
      --round_outstanding_[flying.round];
      ++attempts_[probe.ttl];
    }
    if (flying.round == 0) {
      if (outcome.kind == EchoOutcomeKind::kReply) {
        if (report_.destination_ttl == 0 || probe.ttl < report_.destination_ttl)
          report_.destination_ttl = probe.ttl;
      }
      if (outcome.kind == EchoOutcomeKind::kTimeExceeded && outcome.from)
        seen_[probe.ttl] = *outcome.from;
      if (outcome.kind == EchoOutcomeKind::kReply && outcome.from)
        seen_[probe.ttl] = *outcome.from;
      return;
    }
    // What counts: a router's time exceeded before the destination, the
    // echo reply at it. Anything else says nothing of this hop's links.
    const bool at_destination = probe.ttl == report_.destination_ttl;
    const bool answer = at_destination ? outcome.kind == EchoOutcomeKind::kReply
                                       : outcome.kind == EchoOutcomeKind::kTimeExceeded;
    if (!answer)
      return;
    probe.round_trip = outcome.round_trip;
    ++report_.answered;
    if (outcome.send_stamped)
      ++report_.stamped;
    LinkSpeed& link = report_.links[probe.ttl - 1];
    if (!link.address || link.answers == 0)
      link.address = outcome.from;
    ++link.answers;
    if (link.answers == 1 || outcome.round_trip < link.min_round_trip)
      link.min_round_trip = outcome.round_trip;
    auto [cell, added] = minima_.try_emplace({probe.ttl, probe.packet_size}, outcome.round_trip);
    if (!added && outcome.round_trip < cell->second)
      cell->second = outcome.round_trip;
    slowest_rtt_ = std::max(slowest_rtt_, outcome.round_trip);
    if (at_destination && !pace_.valid)
      pace_ = FitOf(link);
  }

  SlopeFit FitOf(const LinkSpeed& link) const {
    std::vector<SizeMinimum> minima;
    for (std::uint32_t size : report_.sizes) {
      if (const auto cell = minima_.find({link.ttl, size}); cell != minima_.end())
        minima.push_back(SizeMinimum{size, cell->second});
    }
    return FitSlope(report_.request.destination.family, link.destination, minima);
  }

  void BeginMeasuring() {
    const std::uint8_t d = report_.destination_ttl;
    if (d == 0) {
      Finish(SpeedPhase::kDone);
      return;
    }
    for (std::uint8_t ttl = 1; ttl <= d; ++ttl) {
      LinkSpeed link;
      link.ttl = ttl;
      link.destination = ttl == d;
      link.from_ttl = static_cast<std::uint8_t>(ttl - 1);
      if (const auto seen = seen_.find(ttl); seen != seen_.end()) {
        link.address = seen->second;
      } else {
        for (const Hop& hop : report_.request.hops) {
          if (hop.ttl == ttl)
            link.address = hop.address;
        }
      }
      report_.links.push_back(link);
      live_.push_back(ttl);
    }
    report_.phase = SpeedPhase::kMeasuring;
    next_send_ = engine_.Now();
  }

  // One probe at a time until the destination's round trips tell how long
  // the links take per byte: the slowest takes no longer than all of them.
  std::size_t InFlightLimit() const { return pace_.valid ? kMostInFlight : 1; }

  milliseconds MeasuringTimeout() const {
    const milliseconds floor =
        std::max(milliseconds(200), std::chrono::ceil<milliseconds>(finding_timeout_ / 2));
    return std::clamp<milliseconds>(std::chrono::ceil<milliseconds>(3 * slowest_rtt_) + floor,
                                    floor, report_.request.probe_timeout);
  }

  void Refill() {
    ++round_;
    std::vector<Cell> cells;
    for (std::uint8_t ttl : live_) {
      for (std::uint32_t size : report_.sizes)
        cells.push_back(Cell{ttl, size});
    }
    std::shuffle(cells.begin(), cells.end(), random_);
    // The destination's sizes first, the first time: they set the pace.
    if (round_ == 1) {
      std::stable_partition(cells.begin(), cells.end(), [this](const Cell& cell) {
        return cell.ttl == report_.destination_ttl;
      });
    }
    for (const Cell& cell : cells)
      queue_.push_back(cell);
    round_outstanding_[round_] = 0;
    round_queued_[round_] = cells.size();
  }

  // The time that the previous probe and its answer hold the slowest link:
  // the next probe goes no sooner, so that it finds every queue empty.
  microseconds Gap(const Cell& sent) const {
    const AddressFamily family = report_.request.destination.family;
    double per_byte = pace_.valid ? pace_.slope + pace_.sigma : 0;
    for (const SlopeFit& fit : fits_) {
      if (fit.valid)
        per_byte = std::max(per_byte, fit.slope + fit.sigma);
    }
    const double bytes = CrossingBytes(family, sent.size, sent.ttl == report_.destination_ttl);
    const auto share = microseconds(static_cast<long long>(kGapMargin * per_byte * bytes * 1e6));
    return std::clamp(share, kLeastGap, kLongestGap);
  }

  bool SendDue(EngineClock::time_point now) {
    bool sent = false;
    while (flying_.size() < InFlightLimit() && now >= next_send_) {
      if (queue_.empty()) {
        if (live_.empty())
          break;
        Refill();
      }
      const Cell cell = queue_.front();
      queue_.erase(queue_.begin());
      --round_queued_[round_];
      Send(cell, round_, MeasuringTimeout());
      next_send_ = now + Gap(cell);
      sent = true;
    }
    return sent;
  }

  void Refit() {
    fits_.assign(report_.links.size(), SlopeFit{});
    for (const LinkSpeed& link : report_.links)
      fits_[link.ttl - 1] = FitOf(link);
    ResolveLinks(fits_, report_.links);
    report_.bottleneck = FindBottleneck(report_.links);
  }

  // After each complete round: fit again, drop hops that stay silent, and
  // end once every estimate has held still.
  bool CheckRounds() {
    bool changed = false;
    while (report_.rounds < round_ && round_outstanding_[report_.rounds + 1] == 0 &&
           round_queued_[report_.rounds + 1] == 0) {
      ++report_.rounds;
      changed = true;
      Refit();
      std::erase_if(live_, [this](std::uint8_t ttl) {
        return report_.links[ttl - 1].answers == 0 && attempts_[ttl] >= kSilentAfter;
      });
      if (live_.empty()) {
        Finish(SpeedPhase::kDone);
        return true;
      }
      if (Steady()) {
        ++steady_checks_;
      } else {
        steady_checks_ = 0;
      }
      Remember();
      if (report_.rounds >= kMinRounds && steady_checks_ >= kSteadyChecks) {
        report_.stable = true;
        Finish(SpeedPhase::kDone);
        return true;
      }
    }
    return changed;
  }

  bool Steady() const {
    if (previous_.size() != report_.links.size())
      return false;
    for (std::size_t i = 0; i < previous_.size(); ++i) {
      const LinkSpeed& now = report_.links[i];
      const LinkSpeed& before = previous_[i];
      const bool silent =
          now.answers == 0 && attempts_.count(now.ttl) && attempts_.at(now.ttl) >= kSilentAfter;
      if (silent)
        continue;
      if (now.state != before.state || now.state == LinkState::kPending)
        return false;
      if (now.state == LinkState::kMeasured &&
          std::abs(now.capacity_bps - before.capacity_bps) > kSteady * now.capacity_bps)
        return false;
    }
    return true;
  }

  void Remember() { previous_ = report_.links; }

  void CancelAll() {
    for (const auto& [id, flying] : flying_)
      engine_.Cancel(id);
    flying_.clear();
  }

  void Finish(SpeedPhase phase) {
    CancelAll();
    queue_.clear();
    if (!report_.links.empty())
      Refit();
    for (LinkSpeed& link : report_.links) {
      if (link.state == LinkState::kPending)
        link.state = LinkState::kNotMeasured;
    }
    report_.phase = phase;
    if (started_)
      report_.duration = Since(engine_.Now());
  }

  EchoEngine& engine_;
  LinkSpeedReport report_;
  std::mt19937 random_;
  bool started_ = false;
  EngineClock::time_point start_{};
  EngineClock::time_point deadline_{};
  EngineClock::time_point next_send_{};
  milliseconds finding_timeout_{300};
  microseconds slowest_rtt_{0};
  std::map<ProbeId, Flying> flying_;
  std::map<std::uint8_t, IpAddress> seen_;
  std::map<std::pair<std::uint8_t, std::uint32_t>, microseconds> minima_;
  std::map<std::uint8_t, std::size_t> attempts_;
  std::vector<std::uint8_t> live_;  // the TTLs still probed
  std::vector<Cell> queue_;
  std::size_t round_ = 0;
  std::map<std::size_t, std::size_t> round_outstanding_;
  std::map<std::size_t, std::size_t> round_queued_;
  std::vector<SlopeFit> fits_;
  SlopeFit pace_;  // the destination's first fit, which sets the pace
  std::vector<LinkSpeed> previous_;
  int steady_checks_ = 0;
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

std::optional<LinkSpeedRequest> LinkSpeedRequestFor(const PathReport& report) {
  if (report.verdict.mtu == 0)
    return std::nullopt;
  LinkSpeedRequest request;
  request.destination = report.request.address;
  request.path_mtu = report.verdict.mtu;
  request.hops = report.hops;
  request.max_ttl = report.request.max_ttl;
  request.probe_timeout = report.request.probe_timeout;
  request.round_trip = report.round_trip;
  return request;
}

LinkSpeedReport RunLinkSpeeds(EchoEngine& engine, LinkSpeedRequest request,
                              const std::function<void(const LinkSpeedReport&)>& progress,
                              const std::function<bool()>& stop) {
  LinkSpeedMeasurement measurement(engine, std::move(request));
  return RunSteps(engine, measurement, progress, stop);
}

}  // namespace quarnel::path
