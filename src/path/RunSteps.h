// Drives a never-blocking measurement (Start, Advance, NextWake, Finished,
// Stop, Report) to its end on the caller's thread, blocking in the engine's
// Wait(). `progress` (if set) sees the report after every change; the run
// stops early when `stop` (if set) returns true, checked after every wake-up.
#pragma once

#include <functional>

#include "probe/engine/EchoEngine.h"

namespace quarnel::path {

template <typename Steps, typename Report>
Report RunSteps(EchoEngine& engine, Steps& steps,
                const std::function<void(const Report&)>& progress,
                const std::function<bool()>& stop) {
  steps.Start();
  if (progress)
    progress(steps.Report());
  while (!steps.Finished()) {
    if (stop && stop()) {
      steps.Stop();
      break;
    }
    engine.Wait(steps.NextWake());
    if (steps.Advance(engine.Collect()) && progress)
      progress(steps.Report());
  }
  return steps.Report();
}

}  // namespace quarnel::path
