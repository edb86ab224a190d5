// quarnel-exporter: path diagnoses of many targets, for Prometheus.
#include <ifaddrs.h>
#include <malloc.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "exporter/DiagnosisRunner.h"
#include "exporter/ExporterHealth.h"
#include "exporter/ExporterOptions.h"
#include "exporter/ExporterServer.h"
#include "exporter/Log.h"
#include "exporter/NameResolver.h"
#include "exporter/ProberWatch.h"
#include "exporter/RateCappedEngine.h"
#include "exporter/TargetFileRead.h"
#include "exporter/TargetSchedule.h"
#include "exporter/WebConfigRead.h"
#include "probe/choice/EngineChoice.h"
#include "rules/StandardDescriptors.h"

namespace {

using namespace quarnel::exporter;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Threads do not each get a malloc arena of their own: the memory follows
// the number of targets, not of threads.
constexpr int kMallocArenas = 2;
// Descriptors kept for what is not a connection: sockets, the prober, files.
constexpr rlim_t kSpareDescriptors = 64;

// The one place where the exporter picks its engine.
quarnel::EchoEngine& ExporterEngine() {
  return quarnel::SystemEchoEngine();
}

std::optional<std::vector<std::string>> ReadTargets(const std::string& path) {
  const TargetFileRead read = ReadTargetsFile(path);
  if (!read.list) {
    Log(LogLevel::kError, "cannot read the targets file", {{"file", path}, {"error", read.error}});
    return std::nullopt;
  }
  for (const BadLine& line : read.list->bad_lines)
    Log(LogLevel::kWarn, "line of the targets file left out",
        {{"file", path},
         {"line", std::to_string(line.number)},
         {"reason", BadLineText(line.reason)}});
  Log(LogLevel::kInfo, "targets read",
      {{"file", path}, {"targets", std::to_string(read.list->hosts.size())}});
  return read.list->hosts;
}

// As many descriptors as the hard limit allows, and no more connections
// than they can hold.
std::size_t FitConnections(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return wanted;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  const rlim_t fit = limit.rlim_cur > kSpareDescriptors ? limit.rlim_cur - kSpareDescriptors : 1;
  if (limit.rlim_cur != RLIM_INFINITY && wanted > fit) {
    Log(LogLevel::kWarn, "fewer connections than --web.max-connections: the descriptor limit",
        {{"connections", std::to_string(fit)}, {"limit", std::to_string(limit.rlim_cur)}});
    return static_cast<std::size_t>(fit);
  }
  return wanted;
}

// The broadcast addresses of this host's own networks, where /probe never sends.
std::vector<AddressRange> OwnBroadcasts() {
  std::vector<AddressRange> ranges;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0)
    return ranges;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if ((entry->ifa_flags & IFF_BROADCAST) == 0 || entry->ifa_broadaddr == nullptr ||
        entry->ifa_broadaddr->sa_family != AF_INET)
      continue;
    sockaddr_in broadcast{};
    std::memcpy(&broadcast, entry->ifa_broadaddr, sizeof broadcast);
    ranges.push_back({quarnel::IpAddress::V4(broadcast.sin_addr.s_addr), 32});
  }
  ::freeifaddrs(list);
  return ranges;
}

AddressPolicy PolicyOf(const ExporterOptions& options) {
  AddressPolicy policy = options.allowed.empty() ? AddressPolicy::Default()
                                                 : AddressPolicy(options.allowed, options.denied);
  policy.Deny(options.denied);
  policy.Deny(OwnBroadcasts());
  return policy;
}

std::optional<WebConfig> ReadWebConfig(const std::string& path, std::string& error) {
  const WebConfigRead read = ReadWebConfigFile(path);
  if (!read.config) {
    error = path + ": " + read.error;
    return std::nullopt;
  }
  return read.config;
}

// Reload requests from POST /-/reload, answered when the main thread has
// read everything again.
class ReloadRequests {
 public:
  using Done = std::function<void(std::optional<std::string>)>;
  void Add(Done done) {
    {
      const std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(done));
    }
    ::kill(::getpid(), SIGHUP);
  }
  void AnswerAll(const std::optional<std::string>& error) {
    std::vector<Done> waiting;
    {
      const std::lock_guard lock(mutex_);
      waiting.swap(waiting_);
    }
    for (const Done& done : waiting)
      done(error);
  }

 private:
  std::mutex mutex_;
  std::vector<Done> waiting_;
};

int Serve(ExporterOptions options) {
  SetLogLevel(options.log_level);
  SetLogFormat(options.log_format);
  ::mallopt(M_ARENA_MAX, kMallocArenas);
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
  std::optional<WebConfig> web_config;
  if (options.web_config_file) {
    std::string error;
    web_config = ReadWebConfig(*options.web_config_file, error);
    if (!web_config) {
      Log(LogLevel::kError, "cannot use the web configuration", {{"error", error}});
      return kExitFailed;
    }
  }

  ExporterHealth health(QUARNEL_VERSION);
  quarnel::EchoEngine& system_engine = ExporterEngine();
  const BucketSize bucket = BucketFor(options.probes_per_second);
  RateCappedEngine engine(system_engine, bucket.refill_per_second, bucket.burst);
  std::unique_ptr<NameResolver> resolver;
  try {
    resolver = std::make_unique<NameResolver>();
  } catch (const std::runtime_error& error) {
    Log(LogLevel::kError, "cannot start the name resolver", {{"error", error.what()}});
    return kExitFailed;
  }
  auto runner = std::make_unique<DiagnosisRunner>(engine, options.link_speed_time,
                                                  ProberWatch(system_engine, health));
  std::unique_ptr<TargetSchedule> schedule;
  if (targets) {
    schedule = std::make_unique<TargetSchedule>(*runner, *resolver, health, options.interval,
                                                options.probe_timeout);
    schedule->SetTargets(*targets);
  }

  ServeOptions serve;
  serve.limits.connections = FitConnections(options.most_connections);
  serve.limits.connections_per_client = options.most_connections_per_client;
  serve.limits.header_timeout = options.header_timeout;
  serve.limits.idle_timeout = options.idle_timeout;
  serve.most_probes = options.most_probes;
  serve.probe_timeout = options.probe_timeout;
  serve.policy = PolicyOf(options);
  ReloadRequests reloads;
  std::unique_ptr<ExporterServer> server;
  try {
    server = std::make_unique<ExporterServer>(
        options.listen, serve, *runner, *resolver, health, schedule.get(),
        [&reloads](ReloadRequests::Done done) { reloads.Add(std::move(done)); });
  } catch (const std::runtime_error& error) {
    Log(LogLevel::kError, "cannot listen",
        {{"address", options.listen_address}, {"error", error.what()}});
    return kExitFailed;
  }
  if (web_config) {
    if (const std::optional<std::string> error = server->Configure(*web_config)) {
      Log(LogLevel::kError, "cannot use the web configuration", {{"error", *error}});
      return kExitFailed;
    }
  }
  Log(LogLevel::kInfo, "listening",
      {{"address", options.listen_address},
       {"tls", web_config && web_config->tls ? "on" : "off"},
       {"basic_auth", web_config && !web_config->basic_auth_users.empty() ? "on" : "off"},
       {"probe_rate_limit", std::to_string(static_cast<long long>(options.probes_per_second))},
       {"link_speed", options.link_speed_time
                          ? std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                               *options.link_speed_time)
                                               .count()) +
                                "s"
                          : std::string("off")}});

  // SIGHUP, or POST /-/reload: the targets file and the web configuration
  // read again; what cannot be read keeps what was.
  const auto reload = [&]() -> std::optional<std::string> {
    std::optional<std::string> failed;
    if (options.targets_file) {
      if (const auto again = ReadTargets(*options.targets_file)) {
        schedule->SetTargets(*again);
      } else {
        health.CountError(ErrorKind::kTargetsFile);
        failed = "cannot read the targets file " + *options.targets_file;
      }
    }
    if (options.web_config_file) {
      std::string error;
      std::optional<WebConfig> again = ReadWebConfig(*options.web_config_file, error);
      if (again) {
        if (std::optional<std::string> used = server->Configure(*again))
          error = *used;
      }
      if (!error.empty()) {
        health.CountError(ErrorKind::kWebConfig);
        Log(LogLevel::kError, "cannot use the web configuration again; the old one stays",
            {{"error", error}});
        failed = failed ? *failed + "; " + error : error;
      } else {
        Log(LogLevel::kInfo, "web configuration read", {{"file", *options.web_config_file}});
      }
    }
    return failed;
  };
  for (;;) {
    int signal_number = 0;
    if (sigwait(&handled, &signal_number) != 0)
      continue;
    if (signal_number != SIGHUP)
      break;
    if (!options.targets_file && !options.web_config_file)
      Log(LogLevel::kInfo, "SIGHUP: no targets file nor web configuration to read again");
    reloads.AnswerAll(reload());
  }
  Log(LogLevel::kInfo, "stopping");
  server.reset();
  if (schedule)
    schedule->Stop();
  runner.reset();
  schedule.reset();
  resolver.reset();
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
