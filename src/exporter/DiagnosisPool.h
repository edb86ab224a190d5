// Many path diagnoses at once on one echo engine, driven by one caller
// through the engine's step interface: each finished probe goes to the
// diagnosis that sent it, each diagnosis is woken when its own timers say,
// and a run is stopped at its deadline.
//
// A host already under diagnosis is not diagnosed twice at once: a second
// request for it waits for the run under way and gets its report.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "path/PathDiagnosis.h"
#include "probe/EchoEngine.h"

namespace quarnel::exporter {

class DiagnosisPool {
 public:
  using Done = std::function<void(const path::PathReport&)>;

  explicit DiagnosisPool(EchoEngine& engine);
  // Stops what still runs; their callbacks see the report as it stands.
  ~DiagnosisPool();
  DiagnosisPool(const DiagnosisPool&) = delete;
  DiagnosisPool& operator=(const DiagnosisPool&) = delete;

  // Diagnoses request.host now, stopped at `deadline` if not finished by
  // then; `done` is called once with the final report, from Step() (or at
  // once, for a run that ends as it starts). It must not call back into the
  // pool.
  void Start(path::DiagnosisRequest request, EngineClock::time_point deadline, Done done);
  // Hands the probes that the engine finished to their diagnoses, wakes the
  // diagnoses whose time has come, stops those past their deadline, and
  // calls back for every run that ended.
  void Step(const std::vector<FinishedProbe>& finished);
  // When Step() must run even if the engine has nothing: the earliest timer
  // or deadline of a run. Empty when none runs.
  std::optional<EngineClock::time_point> NextWake() const;

  std::size_t Running() const { return runs_.size(); }

 private:
  struct Run {
    std::unique_ptr<path::PathDiagnosis> diagnosis;
    EngineClock::time_point deadline;
    std::vector<Done> waiting;
    std::size_t probes_known = 0;
  };

  void NoteNewProbes(Run& run);
  void EndFinished();

  EchoEngine& engine_;
  std::unordered_map<std::string, std::unique_ptr<Run>> runs_;  // by host
  std::unordered_map<ProbeId, Run*> by_probe_;
};

}  // namespace quarnel::exporter
