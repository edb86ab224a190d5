// The path diagnosis: what MTU to use towards a host, where the path narrows,
// and how sure that is, found with ICMP echoes through an echo engine.
//
// It never blocks. Start() sends the first probes; then the caller feeds it
// every probe the engine finishes (Advance), and wakes it at NextWake() even
// when nothing arrived, until Finished(). A window drives it from its event
// loop, the command line through RunDiagnosis(). Its clock is the engine's
// Now() alone.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "path/PathReport.h"
#include "probe/engine/EchoEngine.h"

namespace quarnel::path {

class PathDiagnosis {
 public:
  PathDiagnosis(EchoEngine& engine, DiagnosisRequest request);
  // Cancels the probes still outstanding.
  ~PathDiagnosis();
  PathDiagnosis(const PathDiagnosis&) = delete;
  PathDiagnosis& operator=(const PathDiagnosis&) = delete;

  // Sends the first probes. Once only.
  void Start();
  // Takes the probes the engine finished (what Collect() returned; probes
  // that are not this diagnosis's are ignored), sends what follows from them
  // and from the time, and says whether the report changed.
  bool Advance(const std::vector<FinishedProbe>& finished);
  // When to call Advance() even if the engine has nothing: the diagnosis's
  // own timers (pacing of retries, the next round, the end of the run's
  // time budget). Empty when finished.
  std::optional<EngineClock::time_point> NextWake() const;
  bool Finished() const;
  // Cancels the outstanding probes and ends the run; the verdict becomes
  // kStopped unless one was already reached.
  void Stop();

  const PathReport& Report() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Runs a diagnosis to its end on the caller's thread, blocking in the
// engine's Wait(). `progress` (if set) sees the report after every change;
// the run stops early when `stop` (if set) returns true, checked after every
// wake-up.
PathReport RunDiagnosis(EchoEngine& engine, DiagnosisRequest request,
                        const std::function<void(const PathReport&)>& progress = {},
                        const std::function<bool()>& stop = {});

}  // namespace quarnel::path
