/*
 * Keeps the exporter's own counters in a Prometheus registry that /metrics collects. The
 * constructor registers the metrics once and keeps references to those that change; the other
 * methods just move them. The registry owns what the references point to, so it has to be built
 * first and live as long as they do.
 */
#include "exporter/ExporterHealth.h"

namespace quarnel::exporter {
namespace {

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
  }
  // Reached only by a value that is none of the enumerators; the switch has no default, so that a
  // compiler can warn of a new kind without a name.
  return "other";
}

}  // namespace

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
                   .Help("Turns of a target that came while its previous run still went on")
                   .Register(*registry_)
                   .Add({})),
      errors_(prometheus::BuildCounter()
                  .Name("quarnel_exporter_errors_total")
                  .Help("Runs that could not probe, and targets files that could not be read, "
                        "by reason")
                  .Register(*registry_)),
      targets_(prometheus::BuildGauge()
                   .Name("quarnel_exporter_targets")
                   .Help("Targets in the targets file")
                   .Register(*registry_)
                   .Add({})) {
  // Creates the counter of each reason at 0, so that the first error shows as a rise from 0 to 1
  // and not as a series that appears out of nowhere.
  for (const ErrorKind kind :
       {ErrorKind::kLookup, ErrorKind::kNoSocket, ErrorKind::kLocalError, ErrorKind::kTargetsFile})
    errors_.Add({{"reason", ReasonName(kind)}});
  prometheus::BuildGauge()
      .Name("quarnel_exporter_build_info")
      .Help("The exporter's version, always 1")
      .Register(*registry_)
      .Add({{"version", version}})
      .Set(1);
}

void ExporterHealth::CountRun(const PathSample& sample) {
  runs_.Increment();
  // One counter takes both kinds of echoes: a run with 40 probes and 25 for link speeds adds 65.
  probes_sent_.Increment(static_cast<double>(sample.probes_sent + sample.link_speed_probes));
}

void ExporterHealth::CountError(ErrorKind kind) {
  // Add returns the counter that already has these labels, so this raises the one made in the
  // constructor.
  errors_.Add({{"reason", ReasonName(kind)}}).Increment();
}

void ExporterHealth::CountSkippedRun() {
  skipped_.Increment();
}

void ExporterHealth::SetTargets(std::size_t count) {
  targets_.Set(static_cast<double>(count));
}

}  // namespace quarnel::exporter
