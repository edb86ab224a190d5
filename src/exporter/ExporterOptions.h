// quarnel-exporter's command line, with the conventions of Prometheus'
// exporters (--web.listen-address, --help, --version).
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <vector>

#include "exporter/AddressRanges.h"
#include "exporter/ListenAddress.h"
#include "exporter/Log.h"

namespace quarnel::exporter {

// A port in the range that Prometheus exporters take (9100-9999), not
// registered by another exporter as far as the project knows.
inline constexpr int kDefaultPort = 9872;
inline constexpr double kDefaultProbeRate = 1000;
inline constexpr int kDefaultLinkSpeedSeconds = 15;
inline constexpr std::size_t kDefaultMostConnections = 1024;
inline constexpr std::size_t kDefaultMostConnectionsPerClient = 256;
inline constexpr std::size_t kDefaultMostProbes = 100;
inline constexpr double kDefaultHeaderTimeout = 10;
inline constexpr double kDefaultIdleTimeout = 120;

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
  LogFormat log_format = LogFormat::kLogfmt;
  std::optional<std::string> web_config_file;
  std::size_t most_connections = kDefaultMostConnections;
  std::size_t most_connections_per_client = kDefaultMostConnectionsPerClient;
  std::chrono::milliseconds header_timeout{10000};
  std::chrono::milliseconds idle_timeout{120000};
  // /probe at once; one more is answered 503.
  std::size_t most_probes = kDefaultMostProbes;
  // Where /probe may send: empty allowed means everything.
  std::vector<AddressRange> allowed;
  std::vector<AddressRange> denied;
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
