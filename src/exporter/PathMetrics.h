// A target's metrics in prometheus-cpp's types, and the text exposition of a
// scrape. The names and labels are part of the exporter's interface (see
// quarnel-exporter(1)): dashboards and alerting rules read them.
#pragma once

#include <prometheus/metric_family.h>

#include <string>
#include <vector>

#include "exporter/PathSample.h"
#include "exporter/TargetSchedule.h"

namespace quarnel::exporter {

// What /probe answers: one target's metrics, without a target label
// (Prometheus' relabelling names the target).
std::vector<prometheus::MetricFamily> ProbeFamilies(const PathSample& sample);
// What /metrics answers for the background targets: each one's metrics with
// its host as the `target` label, and when its latest run ended.
std::vector<prometheus::MetricFamily> TargetFamilies(const std::vector<LatestSample>& latest);

// The Prometheus text format (version 0.0.4) of the families.
std::string ExpositionText(const std::vector<prometheus::MetricFamily>& families);

inline constexpr const char* kExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace quarnel::exporter
