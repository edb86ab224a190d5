#include "exporter/ExporterServer.h"

#include <civetweb.h>

#include <condition_variable>
#include <mutex>
#include <optional>

#include "exporter/Log.h"
#include "exporter/PathMetrics.h"
#include "exporter/ScrapeTimeout.h"
#include "exporter/TargetProbe.h"

namespace quarnel::exporter {
namespace {

void Answer(mg_connection* conn, const char* content_type, const std::string& body) {
  mg_send_http_ok(conn, content_type, static_cast<long long>(body.size()));
  mg_write(conn, body.data(), body.size());
}

void Refuse(mg_connection* conn, int status, const std::string& why) {
  mg_send_http_error(conn, status, "%s\n", why.c_str());
}

// A sample handed from the runner's thread to the HTTP thread that waits
// for it; shared, so that an answer that comes too late finds it still there.
struct PendingSample {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<PathSample> sample;
};

}  // namespace

class ExporterServer::RootPage : public CivetHandler {
 public:
  bool handleGet(CivetServer*, mg_connection* conn) override {
    Answer(conn, "text/html; charset=utf-8",
           "<!DOCTYPE html>\n<html><head><title>Quarnel exporter</title></head><body>\n"
           "<h1>Quarnel exporter</h1>\n"
           "<p>Path MTU, black holes and round trips, measured with ICMP echoes.</p>\n"
           "<ul>\n<li><a href=\"metrics\">/metrics</a>: the exporter's health and the "
           "background targets</li>\n"
           "<li><a href=\"probe?target=127.0.0.1\">/probe?target=HOST</a>: one diagnosis "
           "now</li>\n</ul>\n</body></html>\n");
    return true;
  }
};

class ExporterServer::MetricsPage : public CivetHandler {
 public:
  MetricsPage(ExporterHealth& health, const TargetSchedule* schedule)
      : health_(health), schedule_(schedule) {}

  bool handleGet(CivetServer*, mg_connection* conn) override {
    std::vector<prometheus::MetricFamily> families = health_.Registry()->Collect();
    if (schedule_ != nullptr) {
      std::vector<prometheus::MetricFamily> targets = TargetFamilies(schedule_->Latest());
      std::move(targets.begin(), targets.end(), std::back_inserter(families));
    }
    Answer(conn, kExpositionContentType, ExpositionText(families));
    return true;
  }

 private:
  ExporterHealth& health_;
  const TargetSchedule* schedule_;
};

class ExporterServer::ProbePage : public CivetHandler {
 public:
  ProbePage(DiagnosisRunner& runner, ExporterHealth& health,
            std::chrono::milliseconds probe_timeout)
      : runner_(runner), health_(health), probe_timeout_(probe_timeout) {}

  bool handleGet(CivetServer*, mg_connection* conn) override {
    std::string target;
    if (!CivetServer::getParam(conn, "target", target) || target.empty()) {
      Refuse(conn, 400, "the target parameter is missing: /probe?target=HOST");
      return true;
    }
    const char* header = mg_get_header(conn, "X-Prometheus-Scrape-Timeout-Seconds");
    const std::chrono::milliseconds budget = ProbeBudget(header != nullptr ? header : "");

    const auto pending = std::make_shared<PendingSample>();
    const auto started = std::chrono::steady_clock::now();
    ProbeTarget(runner_, health_, target, {budget, probe_timeout_},
                [pending](const std::optional<PathSample>& sample) {
                  const std::lock_guard lock(pending->mutex);
                  // Nothing: the run could not begin within the scrape's time.
                  pending->sample = sample.value_or(StoppedSample({}));
                  pending->ready.notify_all();
                });
    PathSample sample;
    {
      std::unique_lock lock(pending->mutex);
      // The runner stops the run at the budget's end; a run of the same
      // target that a longer budget started may go on, and is not waited for.
      pending->ready.wait_until(lock, started + budget + std::chrono::milliseconds(200),
                                [&] { return pending->sample.has_value(); });
      sample = pending->sample.value_or(StoppedSample({}));
      if (sample.verdict == "stopped" && sample.probes_sent == 0)
        sample.duration = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - started);
    }
    Answer(conn, kExpositionContentType, ExpositionText(ProbeFamilies(sample)));
    return true;
  }

 private:
  DiagnosisRunner& runner_;
  ExporterHealth& health_;
  const std::chrono::milliseconds probe_timeout_;
};

ExporterServer::ExporterServer(const std::string& listening_ports, DiagnosisRunner& runner,
                               ExporterHealth& health, const TargetSchedule* schedule,
                               std::chrono::milliseconds probe_timeout)
    : root_(std::make_unique<RootPage>()),
      metrics_(std::make_unique<MetricsPage>(health, schedule)),
      probe_(std::make_unique<ProbePage>(runner, health, probe_timeout)) {
  // No document root: nothing but these pages is served.
  const std::vector<std::string> options{
      "listening_ports", listening_ports, "num_threads", "32", "enable_keep_alive", "yes"};
  server_ = std::make_unique<CivetServer>(options);
  server_->addHandler("/$", *root_);
  server_->addHandler("/metrics$", *metrics_);
  server_->addHandler("/probe$", *probe_);
}

ExporterServer::~ExporterServer() {
  // The server's threads stop before the pages they call go.
  server_.reset();
}

}  // namespace quarnel::exporter
