// quarnel-exporter: path diagnoses of many targets, for Prometheus.
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "exporter/DiagnosisRunner.h"
#include "exporter/ExporterHealth.h"
#include "exporter/ExporterOptions.h"
#include "exporter/ExporterServer.h"
#include "exporter/Log.h"
#include "exporter/RateCappedEngine.h"
#include "exporter/TargetFile.h"
#include "exporter/TargetSchedule.h"
#include "probe/choice/EngineChoice.h"
#include "rules/StandardDescriptors.h"

namespace {

using namespace quarnel::exporter;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// A targets file larger than this is refused rather than read: the list's
// memory stays bounded by what an administrator could mean.
constexpr std::streamoff kLargestTargetsFile = 16 << 20;

// The one place where the exporter picks its engine.
quarnel::EchoEngine& ExporterEngine() {
  return quarnel::SystemEchoEngine();
}

std::optional<std::vector<std::string>> ReadTargets(const std::string& path) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) {
    Log(LogLevel::kError, "cannot read the targets file", {{"file", path}});
    return std::nullopt;
  }
  if (file.tellg() > kLargestTargetsFile) {
    Log(LogLevel::kError, "the targets file is larger than 16 MiB", {{"file", path}});
    return std::nullopt;
  }
  file.seekg(0);
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) {
    Log(LogLevel::kError, "cannot read the targets file", {{"file", path}});
    return std::nullopt;
  }
  const TargetList list = ParseTargets(text.str());
  for (const std::size_t line : list.bad_lines)
    Log(LogLevel::kWarn, "line of the targets file left out: one host a line",
        {{"file", path}, {"line", std::to_string(line)}});
  Log(LogLevel::kInfo, "targets read",
      {{"file", path}, {"targets", std::to_string(list.hosts.size())}});
  return list.hosts;
}

int Serve(const ExporterOptions& options) {
  SetLogLevel(options.log_level);
  // Every thread started from here on inherits the mask: the signals come
  // to sigwait() below only.
  sigset_t handled;
  sigemptyset(&handled);
  sigaddset(&handled, SIGHUP);
  sigaddset(&handled, SIGINT);
  sigaddset(&handled, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &handled, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  std::optional<std::vector<std::string>> targets;
  if (options.targets_file) {
    targets = ReadTargets(*options.targets_file);
    if (!targets)
      return kExitFailed;
  }

  ExporterHealth health(QUARNEL_VERSION);
  const BucketSize bucket = BucketFor(options.probes_per_second);
  RateCappedEngine engine(ExporterEngine(), bucket.refill_per_second, bucket.burst);
  auto runner = std::make_unique<DiagnosisRunner>(
      engine, [&engine] { return engine.Queued(); }, options.link_speed_time);
  std::unique_ptr<TargetSchedule> schedule;
  if (targets) {
    schedule =
        std::make_unique<TargetSchedule>(*runner, health, options.interval, options.probe_timeout);
    schedule->SetTargets(*targets);
  }
  std::unique_ptr<ExporterServer> server;
  try {
    server = std::make_unique<ExporterServer>(options.listen, *runner, health, schedule.get(),
                                              options.probe_timeout);
  } catch (const std::runtime_error& error) {
    Log(LogLevel::kError, "cannot listen",
        {{"address", options.listen_address}, {"error", error.what()}});
    return kExitFailed;
  }
  Log(LogLevel::kInfo, "listening",
      {{"address", options.listen_address},
       {"probe_rate_limit", std::to_string(static_cast<long long>(options.probes_per_second))},
       {"link_speed", options.link_speed_time
                          ? std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                               *options.link_speed_time)
                                               .count()) +
                                "s"
                          : std::string("off")}});

  for (;;) {
    int signal_number = 0;
    if (sigwait(&handled, &signal_number) != 0)
      continue;
    if (signal_number != SIGHUP)
      break;
    if (!options.targets_file) {
      Log(LogLevel::kInfo, "SIGHUP: no targets file to read again");
      continue;
    }
    if (const auto again = ReadTargets(*options.targets_file))
      schedule->SetTargets(*again);
    else
      health.CountError(ErrorKind::kTargetsFile);
  }
  Log(LogLevel::kInfo, "stopping");
  server.reset();
  if (schedule)
    schedule->Stop();
  runner.reset();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a descriptor: a socket or a prober's pipe must
  // never take the number of a closed standard one, where the log goes.
  quarnel::OpenClosedStandardDescriptors();
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const ParsedCommandLine parsed = ParseCommandLine(args);
  switch (parsed.action) {
    case ParsedCommandLine::Action::kHelp:
      std::cout << parsed.text;
      return std::cout.flush() ? 0 : kExitFailed;
    case ParsedCommandLine::Action::kVersion:
      std::cout << "quarnel-exporter " << QUARNEL_VERSION << '\n';
      return std::cout.flush() ? 0 : kExitFailed;
    case ParsedCommandLine::Action::kUsageError:
      std::cerr << "quarnel-exporter: " << parsed.text << '\n'
                << "Try 'quarnel-exporter --help' for more.\n";
      return kExitUsage;
    case ParsedCommandLine::Action::kRun:
      break;
  }
  return Serve(parsed.options);
}
