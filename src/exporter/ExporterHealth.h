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
enum class ErrorKind { kLookup, kNoSocket, kLocalError, kTargetsFile, kWebConfig };

// Why a target's turn measured nothing, as the `reason` label of
// quarnel_exporter_skipped_runs_total: its previous run still went on, or
// the cap on probes starved the run.
enum class SkipReason { kBusy, kCap };

// Why the HTTP side turned a client away, as the `reason` label of
// quarnel_exporter_http_refused_total.
enum class RefusalReason {
  kConnections,        // the connection limit was reached
  kClientConnections,  // that client address's limit was reached
  kProbes,             // too many /probe at once: 503
  kUnauthorized,       // no or wrong credentials: 401
  kTimeout,            // a request's header or an idle connection took too long
};

class ExporterHealth {
 public:
  explicit ExporterHealth(const std::string& version);

  // A diagnosis ended (on /probe or in the background) with this sample.
  void CountRun(const PathSample& sample);
  // Echoes of a run that measured nothing (the cap starved it) but sent.
  void CountProbesSent(std::size_t probes);
  void CountError(ErrorKind kind);
  // A target's turn measured nothing.
  void CountSkippedRun(SkipReason reason);
  void SetTargets(std::size_t count);
  void CountRefusal(RefusalReason reason);
  // The prober, through which the echoes go, was started again.
  void CountProberRestart();

  std::shared_ptr<prometheus::Registry> Registry() const { return registry_; }

 private:
  std::shared_ptr<prometheus::Registry> registry_;
  prometheus::Counter& runs_;
  prometheus::Counter& probes_sent_;
  prometheus::Family<prometheus::Counter>& skipped_;
  prometheus::Family<prometheus::Counter>& errors_;
  prometheus::Family<prometheus::Counter>& refused_;
  prometheus::Counter& prober_restarts_;
  prometheus::Gauge& targets_;
};

}  // namespace quarnel::exporter
