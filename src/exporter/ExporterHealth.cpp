/*
 * Keeps the exporter's own metrics in one Prometheus registry and counts events into them. The
 * constructor registers every family and creates the series for each known reason, so that they
 * are exported before anything happens. After that each method changes one or two series, choosing
 * a labelled one by the name that the helper functions give its reason. The registry owns the
 * metrics, and the members are references into it.
 */
#include "exporter/ExporterHealth.h"

namespace quarnel::exporter {
namespace {

// These strings are label values that dashboards and alerts match on, so changing one starts a new
// series. The switch has no default, which lets the compiler warn of a kind without a name;
// "other" is left for a value outside the enum. A new kind must also join the list in the
// constructor, or its series is missing until its first error.
const char* ReasonName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kLookup:
      return "lookup";
    case ErrorKind::kNoSocket:
      return "no-socket";
    case ErrorKind::kLocalError:
      return "local-error";
    case ErrorKind::kTargetsFile:
      return "targets-file";
    case ErrorKind::kWebConfig:
      return "web-config";
  }
  return "other";
}

// Whatever is not kBusy is called "cap", so a third reason needs a case of its own here.
const char* SkipName(SkipReason reason) {
  return reason == SkipReason::kBusy ? "busy" : "cap";
}

const char* RefusalName(RefusalReason reason) {
  switch (reason) {
    case RefusalReason::kConnections:
      return "connections";
    case RefusalReason::kClientConnections:
      return "client-connections";
    case RefusalReason::kProbes:
      return "probes";
    case RefusalReason::kUnauthorized:
      return "unauthorized";
    case RefusalReason::kTimeout:
      return "timeout";
  }
  return "other";
}

}  // namespace

// registry_ is declared first in the class and so is built before the members that register with
// it. Where there are no labels, the single series is created here and kept; the families split by
// reason are kept whole, and the series is picked at each count.
ExporterHealth::ExporterHealth(const std::string& version)
    : registry_(std::make_shared<prometheus::Registry>()),
      runs_(prometheus::BuildCounter()
                .Name("quarnel_exporter_runs_total")
                .Help("Diagnoses that ended, on /probe and in the background")
                .Register(*registry_)
                .Add({})),
      probes_sent_(prometheus::BuildCounter()
                       .Name("quarnel_exporter_probes_sent_total")
                       .Help("Echoes that the runs put on the wire, link speeds included")
                       .Register(*registry_)
                       .Add({})),
      skipped_(prometheus::BuildCounter()
                   .Name("quarnel_exporter_skipped_runs_total")
                   .Help("Turns of a target that measured nothing, by reason: busy (its previous "
                         "run still went on), cap (the cap on probes starved it)")
                   .Register(*registry_)),
      errors_(prometheus::BuildCounter()
                  .Name("quarnel_exporter_errors_total")
                  .Help("Runs that could not probe, and targets files that could not be read, "
                        "by reason")
                  .Register(*registry_)),
      refused_(prometheus::BuildCounter()
                   .Name("quarnel_exporter_http_refused_total")
                   .Help("HTTP clients turned away, by reason")
                   .Register(*registry_)),
      prober_restarts_(prometheus::BuildCounter()
                           .Name("quarnel_exporter_prober_restarts_total")
                           .Help("Times the prober, through which the echoes go, was started again")
                           .Register(*registry_)
                           .Add({})),
      targets_(prometheus::BuildGauge()
                   .Name("quarnel_exporter_targets")
                   .Help("Targets in the targets file")
                   .Register(*registry_)
                   .Add({})) {
  // Creates the series at 0. Without this the first lookup error would make its series appear at
  // 1, and increase() in Prometheus, having no earlier 0 to compare with, would miss it.
  for (const ErrorKind kind : {ErrorKind::kLookup, ErrorKind::kNoSocket, ErrorKind::kLocalError,
                               ErrorKind::kTargetsFile, ErrorKind::kWebConfig})
    errors_.Add({{"reason", ReasonName(kind)}});
  for (const SkipReason reason : {SkipReason::kBusy, SkipReason::kCap})
    skipped_.Add({{"reason", SkipName(reason)}});
  for (const RefusalReason reason :
       {RefusalReason::kConnections, RefusalReason::kClientConnections, RefusalReason::kProbes,
        RefusalReason::kUnauthorized, RefusalReason::kTimeout})
    refused_.Add({{"reason", RefusalName(reason)}});
  // A metric's value can only be a number, so the version goes in a label. No reference is kept,
  // as the value does not change again.
  prometheus::BuildGauge()
      .Name("quarnel_exporter_build_info")
      .Help("The exporter's version, always 1")
      .Register(*registry_)
      .Add({{"version", version}})
      .Set(1);
}

void ExporterHealth::CountRun(const PathSample& sample) {
  runs_.Increment();
  // A run with 40 diagnosis echoes and 200 for link speeds adds 240 here, but 1 to the runs.
  probes_sent_.Increment(static_cast<double>(sample.probes_sent + sample.link_speed_probes));
}

// Leaves runs_ alone, so echoes can rise without a run being counted.
void ExporterHealth::CountProbesSent(std::size_t probes) {
  probes_sent_.Increment(static_cast<double>(probes));
}

void ExporterHealth::CountError(ErrorKind kind) {
  // Add() returns the existing series when the labels are already known, so this finds the one
  // made in the constructor rather than adding a second.
  errors_.Add({{"reason", ReasonName(kind)}}).Increment();
}

void ExporterHealth::CountSkippedRun(SkipReason reason) {
  skipped_.Add({{"reason", SkipName(reason)}}).Increment();
}

void ExporterHealth::CountRefusal(RefusalReason reason) {
  refused_.Add({{"reason", RefusalName(reason)}}).Increment();
}

void ExporterHealth::CountProberRestart() {
  prober_restarts_.Increment();
}

void ExporterHealth::SetTargets(std::size_t count) {
  targets_.Set(static_cast<double>(count));
}

}  // namespace quarnel::exporter
