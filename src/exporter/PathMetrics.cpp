/*
 * Turns samples of diagnoses into Prometheus gauges and those into text. ProbeFamilies and
 * TargetFamilies each fill a registry of their own through AddPathMetrics, the first without
 * labels and the second with a target label, and ExpositionText serializes what was collected. The
 * registry lives for one call, so a metric that a sample lacks, or a target no longer in the list,
 * leaves no old value behind.
 */
#include "exporter/PathMetrics.h"

#include <prometheus/gauge.h>
#include <prometheus/text_serializer.h>

#include <chrono>
#include <sstream>

namespace quarnel::exporter {
namespace {

// Registering a name again returns the family that is already there, so several targets become
// gauges of one family. That needs the same help text each time. Equal labels return the same
// gauge, where the later value replaces the earlier.
void Set(prometheus::Registry& registry, const char* name, const char* help,
         const prometheus::Labels& labels, double value) {
  prometheus::BuildGauge().Name(name).Help(help).Register(registry).Add(labels).Set(value);
}

// Prometheus wants base units, with the fraction kept: 12500 microseconds become 0.0125.
double Seconds(std::chrono::microseconds time) {
  return std::chrono::duration<double>(time).count();
}

// Only where link speeds ran, and the bottleneck only where they resolved
// one: a path whose links all outran what the round trips can tell has no
// figure, and none is made up.
void AddLinkSpeedMetrics(prometheus::Registry& registry, const PathSample& sample,
                         const prometheus::Labels& labels) {
  // The count and the duration are set before the check for a bottleneck, so they show what the
  // measurement cost even when it resolved no link.
  Set(registry, "quarnel_link_speed_probes_sent", "Echoes that the link speeds sent", labels,
      static_cast<double>(sample.link_speed_probes));
  Set(registry, "quarnel_link_speed_duration_seconds", "How long the link speeds took", labels,
      Seconds(sample.link_speed_duration));
  if (!sample.bottleneck)
    return;
  const path::Bottleneck& slowest = *sample.bottleneck;
  Set(registry, "quarnel_path_bottleneck_bps",
      "The speed of the path's slowest link, in bits per second", labels, slowest.capacity_bps);
  Set(registry, "quarnel_path_bottleneck_low_bps",
      "The low end of the range that the slowest link's speed lies in, in bits per second", labels,
      slowest.low_bps);
  Set(registry, "quarnel_path_bottleneck_high_bps",
      "The high end of the range that the slowest link's speed lies in, in bits per second", labels,
      slowest.high_bps);
  Set(registry, "quarnel_path_bottleneck_ttl",
      "The distance in hops of the hop at the far end of the slowest link", labels, slowest.ttl);
}

}  // namespace

void AddPathMetrics(prometheus::Registry& registry, const PathSample& sample,
                    const prometheus::Labels& labels) {
  Set(registry, "quarnel_probe_success", "1 when the diagnosis reached a verdict with an MTU",
      labels, sample.success ? 1 : 0);
  // Left out rather than 0 where the run found none, so that a rule on the
  // MTU never compares against a value that was not measured.
  if (sample.mtu != 0)
    Set(registry, "quarnel_path_mtu_bytes", "The path MTU to use towards the target, in bytes",
        labels, sample.mtu);
  // Written for every sample, unlike the MTU: 0 is a real answer here and says that no black hole
  // was found.
  Set(registry, "quarnel_path_black_hole",
      "1 when sizes above the MTU vanish without an error from a hop on", labels,
      sample.black_hole ? 1 : 0);
  // A distance of 0 stands for no narrowing found, and the metric is left out as the MTU is.
  if (sample.narrowing_ttl != 0)
    Set(registry, "quarnel_path_narrowing_ttl",
        "The distance in hops of the router where the path narrows (or of the last hop that "
        "still answers large probes, for a black hole)",
        labels, sample.narrowing_ttl);
  if (sample.round_trip.count() != 0)
    Set(registry, "quarnel_round_trip_seconds", "Smoothed round trip of the answered echoes",
        labels, Seconds(sample.round_trip));
  Set(registry, "quarnel_probes_sent", "Echoes of the run that reached the wire", labels,
      static_cast<double>(sample.probes_sent));
  Set(registry, "quarnel_probes_lost", "Echoes of the run that drew nothing before their deadline",
      labels, static_cast<double>(sample.probes_lost));
  Set(registry, "quarnel_probe_duration_seconds", "How long the run took", labels,
      Seconds(sample.duration));
  if (sample.link_speeds)
    AddLinkSpeedMetrics(registry, sample, labels);
  // A copy, so that the verdict label goes on this one metric and not on the others. The verdict
  // is in the label and the value stays 1; in a registry that outlived the call, a changed verdict
  // would leave the old series at 1 beside the new one.
  prometheus::Labels verdict = labels;
  verdict["verdict"] = sample.verdict;
  Set(registry, "quarnel_verdict", "The run's verdict, by name, always 1", verdict, 1);
}

std::vector<prometheus::MetricFamily> ProbeFamilies(const PathSample& sample) {
  prometheus::Registry registry;
  AddPathMetrics(registry, sample, {});
  return registry.Collect();
}

std::vector<prometheus::MetricFamily> TargetFamilies(
    const std::vector<std::pair<std::string, PathSample>>& latest) {
  // All targets share one registry, so that each metric name comes out once with a line per
  // target; families collected target by target would repeat the name and its help text.
  prometheus::Registry registry;
  for (const auto& [host, sample] : latest)
    AddPathMetrics(registry, sample, {{"target", host}});
  return registry.Collect();
}

std::string ExpositionText(const std::vector<prometheus::MetricFamily>& families) {
  std::ostringstream text;
  // Writes the families in the order given and does not merge them, so a caller that joins two
  // lists must see to it that no name is in both.
  prometheus::TextSerializer().Serialize(text, families);
  return text.str();
}

}  // namespace quarnel::exporter
