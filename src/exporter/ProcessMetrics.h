// The standard process_* metrics of Prometheus' client libraries, read
// from /proc/self at each scrape: CPU time, resident and virtual memory,
// open and allowed file descriptors, and the start time.
#pragma once

#include <prometheus/metric_family.h>

#include <vector>

namespace quarnel::exporter {

std::vector<prometheus::MetricFamily> ProcessFamilies();

}  // namespace quarnel::exporter
