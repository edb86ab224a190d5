#include "exporter/ExporterServer.h"

#include <httplib.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "exporter/PathMetrics.h"
#include "exporter/ScrapeTimeout.h"
#include "exporter/TargetProbe.h"

namespace quarnel::exporter {
namespace {

// Each answer holds a thread for as long as its diagnosis takes.
constexpr std::size_t kServingThreads = 32;

// A sample handed from the runner's thread to the HTTP thread that waits
// for it; shared, so that an answer that comes too late finds it still there.
struct PendingSample {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<PathSample> sample;
};

constexpr const char* kRootPage =
    "<!DOCTYPE html>\n<html><head><title>Quarnel exporter</title></head><body>\n"
    "<h1>Quarnel exporter</h1>\n"
    "<p>Path MTU, black holes and round trips, measured with ICMP echoes.</p>\n"
    "<ul>\n<li><a href=\"metrics\">/metrics</a>: the exporter's health and the "
    "background targets</li>\n"
    "<li><a href=\"probe?target=127.0.0.1\">/probe?target=HOST</a>: one diagnosis now</li>\n"
    "</ul>\n</body></html>\n";

PathSample ProbeNow(DiagnosisRunner& runner, ExporterHealth& health, const std::string& target,
                    std::chrono::milliseconds budget, std::chrono::milliseconds probe_timeout) {
  const auto pending = std::make_shared<PendingSample>();
  const auto started = std::chrono::steady_clock::now();
  ProbeTarget(runner, health, target, {budget, probe_timeout},
              [pending](const std::optional<PathSample>& sample) {
                const std::lock_guard lock(pending->mutex);
                // Nothing: the run could not begin within the scrape's time.
                pending->sample = sample.value_or(StoppedSample({}));
                pending->ready.notify_all();
              });
  std::unique_lock lock(pending->mutex);
  // The runner stops the run at the budget's end; a run of the same target
  // that a longer budget started may go on, and is not waited for.
  pending->ready.wait_until(lock, started + budget + std::chrono::milliseconds(200),
                            [&] { return pending->sample.has_value(); });
  PathSample sample = pending->sample.value_or(StoppedSample({}));
  if (sample.verdict == "stopped" && sample.probes_sent == 0)
    sample.duration = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
  return sample;
}

}  // namespace

ExporterServer::ExporterServer(const ListenAddress& address, DiagnosisRunner& runner,
                               ExporterHealth& health, const TargetSchedule* schedule,
                               std::chrono::milliseconds probe_timeout)
    : server_(std::make_unique<httplib::Server>()) {
  server_->new_task_queue = [] { return new httplib::ThreadPool(kServingThreads); };
  // The library's default adds SO_REUSEPORT, with which a second exporter
  // on the same port would share it unseen instead of failing to start.
  server_->set_socket_options([](int socket) {
    const int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  server_->Get("/", [](const httplib::Request&, httplib::Response& answer) {
    answer.set_content(kRootPage, "text/html; charset=utf-8");
  });
  server_->Get("/metrics", [&health, schedule](const httplib::Request&, httplib::Response& answer) {
    std::vector<prometheus::MetricFamily> families = health.Registry()->Collect();
    if (schedule != nullptr) {
      std::vector<prometheus::MetricFamily> targets = TargetFamilies(schedule->Latest());
      std::move(targets.begin(), targets.end(), std::back_inserter(families));
    }
    answer.set_content(ExpositionText(families), kExpositionContentType);
  });
  server_->Get("/probe", [&runner, &health, probe_timeout](const httplib::Request& request,
                                                           httplib::Response& answer) {
    const std::string target = request.get_param_value("target");
    if (target.empty()) {
      answer.status = 400;
      answer.set_content("the target parameter is missing: /probe?target=HOST\n",
                         "text/plain; charset=utf-8");
      return;
    }
    const std::chrono::milliseconds budget =
        ProbeBudget(request.get_header_value("X-Prometheus-Scrape-Timeout-Seconds"));
    const PathSample sample = ProbeNow(runner, health, target, budget, probe_timeout);
    answer.set_content(ExpositionText(ProbeFamilies(sample)), kExpositionContentType);
  });

  // Every address: IPv6's takes IPv4 too on Linux; where the host has no
  // IPv6 at all, IPv4's alone.
  bool bound = false;
  if (address.host.empty())
    bound =
        server_->bind_to_port("::", address.port) || server_->bind_to_port("0.0.0.0", address.port);
  else
    bound = server_->bind_to_port(address.host, address.port);
  if (!bound)
    throw std::runtime_error("cannot bind the address (in use, or not this host's?)");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
}

ExporterServer::~ExporterServer() {
  server_->stop();
  thread_.join();
}

}  // namespace quarnel::exporter
