// What the exporter's tests share: the pool driven as the runner's thread
// drives it, on the model's clock, and the modelled paths with link speeds.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

#include "ModelEngine.h"
#include "ModelShapes.h"
#include "exporter/DiagnosisPool.h"

namespace quarnel::testing {

inline void RunToEnd(EchoEngine& engine, exporter::DiagnosisPool& pool) {
  for (int steps = 0; pool.Running() != 0 && steps < 1000000; ++steps) {
    std::optional<EngineClock::time_point> until = pool.NextWake();
    if (const auto deadline = engine.NextDeadline())
      until = until ? std::min(*until, *deadline) : *deadline;
    engine.Wait(until);
    pool.Step(engine.Collect());
  }
}

inline constexpr double kSlowLinkBps = 2e6;

// Three routers narrowing to 1400 at the third (hop 3), as NarrowAt(2,
// 1400), with links of 1 Gbit/s and a little queueing, but for the one that
// reaches hop 3: 2 Mbit/s.
inline ModelPathShape ShapedPath() {
  using namespace std::chrono_literals;
  ModelPathShape shape = NarrowAt(2, 1400);
  for (ModelRouter& router : shape.routers) {
    router.link_bps = 1e9;
    router.jitter = 20us;
  }
  shape.last_link_bps = 1e9;
  shape.last_jitter = 20us;
  shape.routers[2].link_bps = kSlowLinkBps;
  return shape;
}

// The same path to a destination that answers no echo: no MTU to measure up to.
inline ModelPathShape SilentShapedPath() {
  ModelPathShape shape = ShapedPath();
  shape.destination_answers = false;
  return shape;
}

}  // namespace quarnel::testing
