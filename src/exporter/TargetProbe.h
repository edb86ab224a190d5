// One target's diagnosis as both patterns run it: look the host up, run the
// diagnosis on the shared runner within a budget, count it in the health
// metrics, and hand over its sample.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "exporter/DiagnosisRunner.h"
#include "exporter/ExporterHealth.h"
#include "exporter/PathSample.h"

namespace quarnel::exporter {

struct ProbeLimits {
  // The whole run, lookup included, ends within this.
  std::chrono::milliseconds budget{10000};
  // The longest any one probe waits (shortened to fit the budget).
  std::chrono::milliseconds probe_timeout{3000};
};

// Blocks for the lookup only; `done` runs once, on the runner's thread (or on
// this one when the lookup fails), and must not block. It gets nothing when
// the run could not even begin within the budget (the cap on probes held it
// back): nothing was measured, and that is not the target's fault.
void ProbeTarget(DiagnosisRunner& runner, ExporterHealth& health, const std::string& host,
                 ProbeLimits limits, std::function<void(const std::optional<PathSample>&)> done);

}  // namespace quarnel::exporter
