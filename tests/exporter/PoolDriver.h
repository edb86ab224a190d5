// What the exporter's tests share: the pool driven as the runner's thread
// drives it, on the model's clock, and the modelled paths with link speeds.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

#include "ModelEngine.h"
#include "ModelShapes.h"
#include "exporter/DiagnosisPool.h"
#include "exporter/RateCappedEngine.h"

namespace quarnel::testing {

struct ModelHolder {
  explicit ModelHolder(ModelPathShape shape) : model(std::move(shape)) {}
  ModelEngine model;
};

// A modelled engine behind a cap too wide to hold anything back: the pool
// on the engine as the exporter gives it one.
class PoolEngine : private ModelHolder, public exporter::RateCappedEngine {
 public:
  explicit PoolEngine(ModelPathShape shape)
      : ModelHolder(std::move(shape)), RateCappedEngine(model, 1e9, 1 << 20) {}
  ModelEngine& Model() { return model; }
  const std::vector<EchoRequest>& Wire() const { return model.Wire(); }
};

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
