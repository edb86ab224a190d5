#include "exporter/DiagnosisPool.h"

#include <algorithm>

#include "exporter/RunEngine.h"

namespace quarnel::exporter {
namespace {

// Less than this left of a run's time, and link speeds would end before
// their first round: they are not begun.
constexpr std::chrono::milliseconds kShortestLinkSpeeds{1000};
// Link speeds end by their own clock this long before the run's deadline,
// so that they end on what they found, not stopped.
constexpr std::chrono::milliseconds kLinkSpeedMargin{20};

template <typename Probes, typename Run, typename Map>
void NoteProbes(const Probes& probes, std::size_t& known, Run* run, Map& by_probe) {
  for (; known < probes.size(); ++known)
    by_probe[probes[known].id] = run;
}

template <typename Probes, typename Map>
void ForgetProbes(const Probes& probes, Map& by_probe) {
  for (const auto& probe : probes)
    by_probe.erase(probe.id);
}

}  // namespace

// A run is its diagnosis, then perhaps a wait for a turn, then its link
// speeds: the phase under way is the one that is sent its probes, woken and
// stopped.
struct DiagnosisPool::Run {
  // First, so that it outlives the phases that send through it.
  std::unique_ptr<RunEngine> engine;
  std::unique_ptr<path::PathDiagnosis> diagnosis;
  bool diagnosis_seen_ended = false;
  // Set while the run waits for its turn at link speeds.
  std::optional<path::LinkSpeedRequest> speed_request;
  std::unique_ptr<path::LinkSpeedMeasurement> speeds;
  EngineClock::time_point deadline;
  std::vector<Done> waiting;
  std::size_t probes_known = 0;  // of the phase under way
  // What had left when the diagnosis ended; the rest are the link speeds'.
  std::optional<std::size_t> diagnosis_left;
  // Of what left, what this host refused to send after all (too large for
  // the interface, no socket): it never reached the wire. By phase.
  std::size_t diagnosis_unsent = 0;
  std::size_t speeds_unsent = 0;
  // Its time ran out before its diagnosis ended, while the cap had held it.
  bool starved = false;

  bool Finished() const {
    return diagnosis->Finished() && !speed_request && (!speeds || speeds->Finished());
  }
  void Advance(const std::vector<FinishedProbe>& finished) {
    if (speeds)
      speeds->Advance(finished);
    else if (!speed_request)
      diagnosis->Advance(finished);
  }
  // When the phase under way wants to be woken, on the run's own clock.
  std::optional<EngineClock::time_point> OwnWake() const {
    if (speeds)
      return speeds->NextWake();
    if (speed_request)
      return std::nullopt;
    return diagnosis->NextWake();
  }
  // The same on the real clock, the deadline included. While the cap holds
  // the run its clock stands still, and only the deadline can wake it: the
  // cap's release comes through the engine.
  EngineClock::time_point NextWake() const {
    EngineClock::time_point wake = deadline;
    // Waiting for a turn: woken when it is time to give up on it.
    if (speed_request)
      wake = std::min(wake, deadline - kShortestLinkSpeeds - kLinkSpeedMargin);
    if (const auto own = OwnWake()) {
      if (const auto real = engine->RealTime(*own))
        wake = std::min(wake, *real);
    }
    return wake;
  }
  RunReports Reports() const {
    RunReports reports{diagnosis->Report(), speeds ? &speeds->Report() : nullptr};
    const std::size_t left = engine->Left();
    const std::size_t diagnosis = diagnosis_left.value_or(left);
    reports.probes_left = diagnosis - diagnosis_unsent;
    reports.speed_probes_left = left - diagnosis - speeds_unsent;
    reports.held = engine->HeldFor();
    reports.starved = starved;
    return reports;
  }
};

DiagnosisPool::DiagnosisPool(RateCappedEngine& engine,
                             std::optional<std::chrono::milliseconds> link_speed_time)
    : engine_(engine), link_speed_time_(link_speed_time) {}

DiagnosisPool::~DiagnosisPool() {
  for (auto& [host, run] : runs_) {
    StopRun(*run);
    for (const Done& done : run->waiting)
      done(run->Reports());
  }
}

void DiagnosisPool::Start(path::DiagnosisRequest request, EngineClock::time_point deadline,
                          Done done) {
  const auto running = runs_.find(request.host);
  if (running != runs_.end()) {
    running->second->waiting.push_back(std::move(done));
    return;
  }
  auto run = std::make_unique<Run>();
  const std::string host = request.host;
  run->engine = std::make_unique<RunEngine>(engine_);
  run->diagnosis = std::make_unique<path::PathDiagnosis>(*run->engine, std::move(request));
  run->deadline = deadline;
  run->waiting.push_back(std::move(done));
  Run& started = *run;
  runs_.emplace(host, std::move(run));
  started.diagnosis->Start();
  NoteNewProbes(started);
  EndFinished();
}

void DiagnosisPool::NoteNewProbes(Run& run) {
  if (run.speeds)
    NoteProbes(run.speeds->Report().probes, run.probes_known, &run, by_probe_);
  else
    NoteProbes(run.diagnosis->Report().probes, run.probes_known, &run, by_probe_);
}

void DiagnosisPool::QueueLinkSpeeds(Run& run) {
  ForgetProbes(run.diagnosis->Report().probes, by_probe_);
  run.diagnosis_left = run.engine->Left();
  const path::PathReport& report = run.diagnosis->Report();
  if (!link_speed_time_ || report.verdict.kind == path::VerdictKind::kStopped)
    return;
  run.speed_request = path::LinkSpeedRequestFor(report);
  if (run.speed_request)
    speed_queue_.push_back(&run);
}

void DiagnosisPool::GiveTurns() {
  while (speeds_running_ < kMostLinkSpeedsAtOnce && !speed_queue_.empty()) {
    Run& run = *speed_queue_.front();
    speed_queue_.pop_front();
    path::LinkSpeedRequest request = std::move(*run.speed_request);
    run.speed_request.reset();
    const auto left = std::chrono::floor<std::chrono::milliseconds>(run.deadline - engine_.Now()) -
                      kLinkSpeedMargin;
    if (left < kShortestLinkSpeeds)
      continue;
    request.budget = std::min(*link_speed_time_, left);
    run.speeds = std::make_unique<path::LinkSpeedMeasurement>(*run.engine, std::move(request));
    ++speeds_running_;
    run.probes_known = 0;
    run.speeds->Start();
    NoteNewProbes(run);
  }
}

void DiagnosisPool::Unqueue(Run& run) {
  run.speed_request.reset();
  std::erase(speed_queue_, &run);
}

void DiagnosisPool::StopRun(Run& run) {
  run.diagnosis->Stop();
  if (run.speed_request)
    Unqueue(run);
  if (run.speeds)
    run.speeds->Stop();
}

void DiagnosisPool::Step(const std::vector<FinishedProbe>& finished) {
  // Each run sees its own probes only, in one batch, as if it had the
  // engine to itself.
  std::unordered_map<Run*, std::vector<FinishedProbe>> batches;
  for (const FinishedProbe& probe : finished) {
    const auto owner = by_probe_.find(probe.id);
    if (owner == by_probe_.end())
      continue;
    Run& run = *owner->second;
    if (!probe.outcome.sent)
      ++(run.speeds ? run.speeds_unsent : run.diagnosis_unsent);
    batches[owner->second].push_back(probe);
    by_probe_.erase(owner);
  }
  for (auto& [run, batch] : batches) {
    run->Advance(batch);
    NoteNewProbes(*run);
  }
  const EngineClock::time_point now = engine_.Now();
  for (auto& [host, run] : runs_) {
    if (run->Finished())
      continue;
    if (now >= run->deadline) {
      run->starved = !run->diagnosis->Finished() && run->engine->HeldFor().count() > 0;
      StopRun(*run);
      continue;
    }
    if (run->speed_request) {
      if (now >= run->NextWake())
        Unqueue(*run);  // no turn came in time
      continue;
    }
    const std::optional<EngineClock::time_point> wake = run->OwnWake();
    if (!wake || *wake > run->engine->Now() || batches.contains(run.get()))
      continue;
    run->Advance({});
    NoteNewProbes(*run);
  }
  EndFinished();
}

void DiagnosisPool::EndFinished() {
  // Ending a run's link speeds gives a queued run its turn, whose link
  // speeds may end as they start.
  for (bool again = true; again;) {
    again = false;
    for (auto& [host, run] : runs_) {
      if (run->diagnosis->Finished() && !run->diagnosis_seen_ended) {
        run->diagnosis_seen_ended = true;
        QueueLinkSpeeds(*run);
      }
    }
    GiveTurns();
    for (auto it = runs_.begin(); it != runs_.end();) {
      Run& run = *it->second;
      if (!run.Finished()) {
        ++it;
        continue;
      }
      ForgetProbes(run.diagnosis->Report().probes, by_probe_);
      if (run.speeds) {
        ForgetProbes(run.speeds->Report().probes, by_probe_);
        --speeds_running_;
        again = true;
      }
      const std::unique_ptr<Run> ended = std::move(it->second);
      it = runs_.erase(it);
      for (const Done& done : ended->waiting)
        done(ended->Reports());
    }
  }
}

std::optional<EngineClock::time_point> DiagnosisPool::NextWake() const {
  std::optional<EngineClock::time_point> next;
  for (const auto& [host, run] : runs_) {
    const EngineClock::time_point wake = run->NextWake();
    next = next ? std::min(*next, wake) : wake;
  }
  return next;
}

}  // namespace quarnel::exporter
