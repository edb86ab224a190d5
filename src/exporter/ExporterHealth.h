// The exporter's own health, on /metrics beside the targets: its runs, the
// probes they sent, its errors by kind, and how many targets it watches.
#pragma once

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include <memory>
#include <string>

#include "exporter/PathSample.h"

namespace quarnel::exporter {

// What went wrong, as the `reason` label of quarnel_exporter_errors_total.
enum class ErrorKind { kLookup, kNoSocket, kLocalError, kTargetsFile };

class ExporterHealth {
 public:
  explicit ExporterHealth(const std::string& version);

  // A diagnosis ended (on /probe or in the background) with this sample.
  void CountRun(const PathSample& sample);
  void CountError(ErrorKind kind);
  // A target's turn came while its previous run still went on.
  void CountSkippedRun();
  void SetTargets(std::size_t count);

  std::shared_ptr<prometheus::Registry> Registry() const { return registry_; }

 private:
  std::shared_ptr<prometheus::Registry> registry_;
  prometheus::Counter& runs_;
  prometheus::Counter& probes_sent_;
  prometheus::Counter& skipped_;
  prometheus::Family<prometheus::Counter>& errors_;
  prometheus::Gauge& targets_;
};

}  // namespace quarnel::exporter
