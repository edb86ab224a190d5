#include "exporter/DiagnosisPool.h"

#include <algorithm>

namespace quarnel::exporter {

DiagnosisPool::DiagnosisPool(EchoEngine& engine) : engine_(engine) {}

DiagnosisPool::~DiagnosisPool() {
  for (auto& [host, run] : runs_) {
    run->diagnosis->Stop();
    for (const Done& done : run->waiting)
      done(run->diagnosis->Report());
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
  run->diagnosis = std::make_unique<path::PathDiagnosis>(engine_, std::move(request));
  run->deadline = deadline;
  run->waiting.push_back(std::move(done));
  Run& started = *run;
  runs_.emplace(host, std::move(run));
  started.diagnosis->Start();
  NoteNewProbes(started);
  EndFinished();
}

void DiagnosisPool::NoteNewProbes(Run& run) {
  const std::vector<path::ProbeRecord>& probes = run.diagnosis->Report().probes;
  for (; run.probes_known < probes.size(); ++run.probes_known)
    by_probe_[probes[run.probes_known].id] = &run;
}

void DiagnosisPool::Step(const std::vector<FinishedProbe>& finished) {
  // Each run sees its own probes only, in one batch, as if it had the
  // engine to itself.
  std::unordered_map<Run*, std::vector<FinishedProbe>> batches;
  for (const FinishedProbe& probe : finished) {
    const auto owner = by_probe_.find(probe.id);
    if (owner == by_probe_.end())
      continue;
    batches[owner->second].push_back(probe);
    by_probe_.erase(owner);
  }
  for (auto& [run, batch] : batches) {
    run->diagnosis->Advance(batch);
    NoteNewProbes(*run);
  }
  const EngineClock::time_point now = engine_.Now();
  for (auto& [host, run] : runs_) {
    if (run->diagnosis->Finished())
      continue;
    if (now >= run->deadline) {
      run->diagnosis->Stop();
      continue;
    }
    const std::optional<EngineClock::time_point> wake = run->diagnosis->NextWake();
    if (wake && *wake <= now && !batches.contains(run.get())) {
      run->diagnosis->Advance({});
      NoteNewProbes(*run);
    }
  }
  EndFinished();
}

void DiagnosisPool::EndFinished() {
  for (auto it = runs_.begin(); it != runs_.end();) {
    Run& run = *it->second;
    if (!run.diagnosis->Finished()) {
      ++it;
      continue;
    }
    for (const path::ProbeRecord& probe : run.diagnosis->Report().probes)
      by_probe_.erase(probe.id);
    const std::unique_ptr<Run> ended = std::move(it->second);
    it = runs_.erase(it);
    for (const Done& done : ended->waiting)
      done(ended->diagnosis->Report());
  }
}

std::optional<EngineClock::time_point> DiagnosisPool::NextWake() const {
  std::optional<EngineClock::time_point> next;
  for (const auto& [host, run] : runs_) {
    std::optional<EngineClock::time_point> wake = run->diagnosis->NextWake();
    wake = wake ? std::min(*wake, run->deadline) : run->deadline;
    next = next ? std::min(*next, *wake) : *wake;
  }
  return next;
}

}  // namespace quarnel::exporter
