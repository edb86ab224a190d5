// quarnel-exporter's command line, with the conventions of Prometheus'
// exporters (--web.listen-address, --help, --version).
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "exporter/ListenAddress.h"
#include "exporter/Log.h"

namespace quarnel::exporter {

// A port in the range that Prometheus exporters take (9100-9999), not
// registered by another exporter as far as the project knows.
inline constexpr int kDefaultPort = 9872;
inline constexpr double kDefaultProbeRate = 1000;
inline constexpr int kDefaultLinkSpeedSeconds = 15;

struct ExporterOptions {
  std::string listen_address = ":" + std::to_string(kDefaultPort);
  ListenAddress listen;  // what listen_address says
  std::optional<std::string> targets_file;
  std::chrono::milliseconds interval{60000};
  double probes_per_second = kDefaultProbeRate;
  std::chrono::milliseconds probe_timeout{3000};
  // Set: after each diagnosis, link speeds for at most this long.
  std::optional<std::chrono::milliseconds> link_speed_time;
  LogLevel log_level = LogLevel::kInfo;
};

struct ParsedCommandLine {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kUsageError;
  ExporterOptions options;
  std::string text;  // the help, or what is wrong
};

// The arguments after the program's name.
ParsedCommandLine ParseCommandLine(std::span<const std::string_view> args);

}  // namespace quarnel::exporter
