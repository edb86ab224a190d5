/*
 * Builds single-value metric families from what the kernel tells about this process.
 * ProcessFamilies reads /proc/self/stat in one go, splits it into fields and converts clock ticks
 * and pages to seconds and bytes. If that text has no ')', as when it cannot be read, its four
 * families are left out; the descriptor limit is left out when getrlimit fails.
 */
#include "exporter/ProcessMetrics.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace quarnel::exporter {
namespace {

prometheus::MetricFamily Family(const char* name, const char* help, prometheus::MetricType type,
                                double value) {
  prometheus::MetricFamily family;
  family.name = name;
  family.help = help;
  family.type = type;
  prometheus::ClientMetric metric;
  // A ClientMetric has a slot for each type, and the serializer reads the one that the family's
  // type names.
  if (type == prometheus::MetricType::Counter)
    metric.counter.value = value;
  else
    metric.gauge.value = value;
  family.metric.push_back(metric);
  return family;
}

// The boot time in seconds since the epoch, or 0 if no btime line is found. Each round reads a
// line's first word and drops the rest, so that only keys are compared.
double BootTime() {
  std::ifstream stat("/proc/stat");
  std::string key;
  double value = 0;
  while (stat >> key) {
    if (key == "btime") {
      stat >> value;
      return value;
    }
    stat.ignore(1 << 20, '\n');
  }
  return 0;
}

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(folder)) {
      if (entry->d_name[0] != '.')
        ++count;
    }
    ::closedir(folder);
    // The count is unsigned, so it is reduced only when there is something to take away.
    if (count > 0)
      --count;  // the folder's own, open while it was read
  }
  return count;
}

}  // namespace

std::vector<prometheus::MetricFamily> ProcessFamilies() {
  std::vector<prometheus::MetricFamily> families;
  std::ifstream file("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces: the fields follow its
  // last ')'.
  const std::size_t close = stat.rfind(')');
  if (close != std::string::npos) {
    // Skips the ')' and the space after it, so that values[0] is field 3.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    std::vector<std::string> values;
    while (fields >> field)
      values.push_back(field);
    // Fields from 3 on, counted from 1 as proc(5) does: utime 14, stime 15,
    // starttime 22, vsize 23, rss 24.
    const auto at = [&values](std::size_t number) {
      // Field 14 is values[11]. A field beyond the end reads as 0.
      return number - 3 < values.size() ? std::stod(values[number - 3]) : 0.0;
    };
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
    families.push_back(Family("process_cpu_seconds_total",
                              "Total user and system CPU time spent in seconds.",
                              prometheus::MetricType::Counter, (at(14) + at(15)) / ticks));
    // starttime counts ticks since boot: with a btime of 1000 and 5000 ticks at 100 a second, the
    // process began at 1050.
    families.push_back(Family("process_start_time_seconds",
                              "Start time of the process since unix epoch in seconds.",
                              prometheus::MetricType::Gauge, BootTime() + at(22) / ticks));
    families.push_back(Family("process_virtual_memory_bytes", "Virtual memory size in bytes.",
                              prometheus::MetricType::Gauge, at(23)));
    families.push_back(Family("process_resident_memory_bytes", "Resident memory size in bytes.",
                              prometheus::MetricType::Gauge, at(24) * page));
  }
  families.push_back(Family("process_open_fds", "Number of open file descriptors.",
                            prometheus::MetricType::Gauge, static_cast<double>(OpenDescriptors())));
  rlimit limit{};
  // An unlimited soft limit is shown as -1 instead of the huge number that RLIM_INFINITY is.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0)
    families.push_back(
        Family("process_max_fds", "Maximum number of open file descriptors.",
               prometheus::MetricType::Gauge,
               limit.rlim_cur == RLIM_INFINITY ? -1.0 : static_cast<double>(limit.rlim_cur)));
  return families;
}

}  // namespace quarnel::exporter
