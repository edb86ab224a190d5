// Many path diagnoses at once on one echo engine, driven by one caller
// through the engine's step interface: each finished probe goes to the
// diagnosis that sent it, each diagnosis is woken when its own timers say,
// and a run is stopped at its deadline.
//
// With link speeds on, a run whose diagnosis found an MTU goes on to
// measure its links on the same engine, within the same deadline; the run
// ends, and its host is free again, when both have. One run at a time
// measures link speeds: each keeps many large echoes in flight, and two at
// once through a link that their targets share (this host's own uplink, as
// often as not) crowd it and read it wrong; they would also fill the cap on
// probes that the diagnoses need. The others wait their turn, in order, and
// go without link speeds if their time runs out first.
//
// A host already under diagnosis is not diagnosed twice at once: a second
// request for it waits for the run under way and gets its report.
//
// Each run sends through an engine of its own over the shared, capped one
// (RunEngine), whose clock stands still while the cap holds the run's
// probes: a run behind the cap is slower, never wrong.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "exporter/RateCappedEngine.h"
#include "path/LinkSpeed.h"
#include "path/PathDiagnosis.h"
#include "probe/engine/EchoEngine.h"

namespace quarnel::exporter {

// What a run found; valid during the callback only.
struct RunReports {
  const path::PathReport& path;
  // The link speeds measured after the diagnosis; null where they were not
  // (not on, no MTU found, or too little time left).
  const path::LinkSpeedReport* speeds = nullptr;
  // Echoes that left for the wire: the diagnosis's, and the link speeds'.
  // (What the cap still held when the run ended never left.)
  std::size_t probes_left = 0;
  std::size_t speed_probes_left = 0;
  // The run's time ran out before its diagnosis ended, while the cap had
  // held some of its probes back: it was starved, and what it found says
  // nothing of the target.
  bool starved = false;
  // How long in all the cap held the run's probes.
  EngineClock::duration held{0};
};

inline constexpr std::size_t kMostLinkSpeedsAtOnce = 1;

class DiagnosisPool {
 public:
  using Done = std::function<void(const RunReports&)>;

  // `link_speed_time`, if set, turns link speeds on and bounds each run's.
  explicit DiagnosisPool(RateCappedEngine& engine,
                         std::optional<std::chrono::milliseconds> link_speed_time = {});
  // Stops what still runs; their callbacks see the reports as they stand.
  ~DiagnosisPool();
  DiagnosisPool(const DiagnosisPool&) = delete;
  DiagnosisPool& operator=(const DiagnosisPool&) = delete;

  // Diagnoses request.host now, stopped at `deadline` if not finished by
  // then; `done` is called once with the final reports, from Step() (or at
  // once, for a run that ends as it starts). It must not call back into the
  // pool.
  void Start(path::DiagnosisRequest request, EngineClock::time_point deadline, Done done);
  // Hands the probes that the engine finished to their runs, wakes the runs
  // whose time has come, stops those past their deadline, and calls back
  // for every run that ended.
  void Step(const std::vector<FinishedProbe>& finished);
  // When Step() must run even if the engine has nothing: the earliest timer
  // or deadline of a run. Empty when none runs.
  std::optional<EngineClock::time_point> NextWake() const;

  std::size_t Running() const { return runs_.size(); }

 private:
  struct Run;

  void NoteNewProbes(Run& run);
  // The diagnosis has ended: queue the run for its link speeds, if it has any.
  void QueueLinkSpeeds(Run& run);
  // Starts the queued link speeds that may run now.
  void GiveTurns();
  // A queued run goes without link speeds.
  void Unqueue(Run& run);
  void StopRun(Run& run);
  void EndFinished();

  RateCappedEngine& engine_;
  const std::optional<std::chrono::milliseconds> link_speed_time_;
  std::unordered_map<std::string, std::unique_ptr<Run>> runs_;  // by host
  std::unordered_map<ProbeId, Run*> by_probe_;
  std::deque<Run*> speed_queue_;  // runs waiting for a turn, in order
  std::size_t speeds_running_ = 0;
};

}  // namespace quarnel::exporter
