/*
 * Answers the exporter's HTTP requests. Each passes the authentication check in Handle(), is
 * matched by path in Route(), and carries its reply function along until a branch or a later
 * callback calls it. /metrics goes through the renderer, which calls RenderMetrics() for the text;
 * /probe takes a slot, starts a diagnosis and answers from its callback. Requests share the slot
 * counter, the users and the objects passed to the constructor by reference, which must outlive
 * the server.
 */
#include "exporter/ExporterServer.h"

#include "exporter/PathMetrics.h"
#include "exporter/ProcessMetrics.h"
#include "exporter/QueryText.h"
#include "exporter/ScrapeTimeout.h"
#include "exporter/TargetProbe.h"
#include "exporter/TextChecks.h"

namespace quarnel::exporter {
namespace {

// The links are relative, so they also work behind a proxy that adds a path prefix: opened as
// /quarnel/, the page leads to /quarnel/metrics.
constexpr const char* kRootPage =
    "<!DOCTYPE html>\n<html><head><title>Quarnel exporter</title></head><body>\n"
    "<h1>Quarnel exporter</h1>\n"
    "<p>Path MTU, black holes and round trips, measured with ICMP echoes.</p>\n"
    "<ul>\n<li><a href=\"metrics\">/metrics</a>: the exporter's health and the "
    "background targets</li>\n"
    "<li><a href=\"probe?target=127.0.0.1\">/probe?target=HOST</a>: one diagnosis now</li>\n"
    "<li><a href=\"-/healthy\">/-/healthy</a>, <a href=\"-/ready\">/-/ready</a></li>\n"
    "</ul>\n</body></html>\n";

HttpAnswer Metrics(std::string text) {
  HttpAnswer answer = TextAnswer(200, std::move(text));
  answer.content_type = kExpositionContentType;
  return answer;
}

bool AcceptsGzip(const std::string& accept_encoding) {
  // "gzip", "gzip, deflate", "br;q=1.0, gzip;q=0.8": gzip named and not
  // refused with q=0.
  const std::size_t at = accept_encoding.find("gzip");
  if (at == std::string::npos)
    return false;
  const std::size_t end = accept_encoding.find(',', at);
  // With no comma after it, end is npos, and end - at is still no shorter than what is left, so
  // substr() stops at the end of the string. For "gzip;q=0, br" the entry is "gzip;q=0".
  const std::string entry = accept_encoding.substr(at, end - at);
  const std::size_t q = entry.find("q=");
  // A weight is zero when no digit from 1 to 9 follows q=: 0.8 has an 8 and accepts, 0.000 has
  // none and refuses. No weight at all accepts.
  return q == std::string::npos || entry.find_first_of("123456789", q) != std::string::npos;
}

// Counts one /probe under way for as long as a copy of it lives.
class ProbeSlot {
 public:
  // Does not add to the counter: Probe() has already done so, and this object takes over the duty
  // to subtract.
  explicit ProbeSlot(std::atomic<std::size_t>& running) : running_(running) {}
  ~ProbeSlot() { --running_; }
  ProbeSlot(const ProbeSlot&) = delete;
  ProbeSlot& operator=(const ProbeSlot&) = delete;

 private:
  std::atomic<std::size_t>& running_;
};

}  // namespace

// The HTTP server's thread starts inside the initialiser of http_, so a request can call Handle()
// before this constructor returns. What Handle() uses must be built by then, which the order of
// declaration in the class decides, not the order of this list.
ExporterServer::ExporterServer(const ListenAddress& address, ServeOptions options,
                               DiagnosisRunner& runner, NameResolver& resolver,
                               ExporterHealth& health, const TargetSchedule* schedule,
                               Reload reload)
    : options_(std::move(options)),
      runner_(runner),
      resolver_(resolver),
      health_(health),
      schedule_(schedule),
      reload_(std::move(reload)),
      renderer_([this] { return RenderMetrics(); }),
      http_(std::make_unique<HttpServer>(
          address, options_.limits,
          [this](const HttpRequest& request, HttpServer::Reply reply) {
            Handle(request, std::move(reply));
          },
          [this](RefusalReason reason) { health_.CountRefusal(reason); })) {}

ExporterServer::~ExporterServer() {
  http_.reset();
}

std::optional<std::string> ExporterServer::Configure(const WebConfig& config) {
  // The step that can fail comes first: when the TLS files are refused, the users stay as they
  // were too.
  if (std::optional<std::string> error = http_->Configure(config))
    return error;
  auth_.SetUsers(config.basic_auth_users);
  return std::nullopt;
}

void ExporterServer::Handle(const HttpRequest& request, HttpServer::Reply reply) {
  // The callback owns copies of the request and the reply, because the caller's request is a local
  // variable of the session and may be gone when the verdict comes.
  auth_.Check(request.authorization, [this, request,
                                      reply = std::move(reply)](BasicAuth::Verdict verdict) {
    switch (verdict) {
      case BasicAuth::Verdict::kAllowed:
        Route(request, reply);
        return;
      case BasicAuth::Verdict::kDenied: {
        health_.CountRefusal(RefusalReason::kUnauthorized);
        HttpAnswer answer = TextAnswer(401, "Unauthorized\n");
        answer.headers.emplace_back("WWW-Authenticate", "Basic realm=\"quarnel-exporter\"");
        reply(std::move(answer));
        return;
      }
      case BasicAuth::Verdict::kBusy: {
        HttpAnswer answer = TextAnswer(503, "Too many credentials to check at once, try again\n");
        answer.headers.emplace_back("Retry-After", "1");
        reply(std::move(answer));
        return;
      }
    }
  });
}

// Paths are compared whole, with the query already cut off, so /metrics/ is a 404. HEAD takes the
// same way as GET; the session leaves out the body when it sends the answer.
void ExporterServer::Route(const HttpRequest& request, const HttpServer::Reply& reply) {
  const bool get = request.method == "GET" || request.method == "HEAD";
  const auto only = [&reply](const char* allowed) {
    HttpAnswer answer = TextAnswer(405, "Method Not Allowed\n");
    answer.headers.emplace_back("Allow", allowed);
    reply(std::move(answer));
  };
  if (request.path == "/metrics") {
    if (!get)
      return only("GET, HEAD");
    const bool gzip = AcceptsGzip(request.accept_encoding);
    renderer_.Request(gzip, [reply, gzip](const MetricsRenderer::Page& page) {
      HttpAnswer answer = Metrics({});
      // Points at the page's text instead of copying it, so many scrapes can share one rendering;
      // the empty body from Metrics() is dropped.
      answer.body = gzip ? page.gzipped : page.text;
      answer.gzipped = gzip;
      reply(std::move(answer));
    });
  } else if (request.path == "/probe") {
    if (!get)
      return only("GET, HEAD");
    Probe(request, reply);
  } else if (request.path == "/-/healthy") {
    if (!get)
      return only("GET, HEAD");
    reply(TextAnswer(200, "Quarnel exporter is Healthy.\n"));
  } else if (request.path == "/-/ready") {
    if (!get)
      return only("GET, HEAD");
    reply(TextAnswer(200, "Quarnel exporter is Ready.\n"));
  } else if (request.path == "/-/reload") {
    if (request.method != "POST" && request.method != "PUT")
      return only("POST, PUT");
    reload_([reply](const std::optional<std::string>& error) {
      if (error)
        reply(TextAnswer(500, "failed to reload config: " + *error + "\n"));
      else
        reply(TextAnswer(200, ""));
    });
  } else if (request.path == "/") {
    if (!get)
      return only("GET, HEAD");
    HttpAnswer answer = TextAnswer(200, kRootPage);
    answer.content_type = "text/html; charset=utf-8";
    reply(std::move(answer));
  } else {
    reply(TextAnswer(404, "Not Found\n"));
  }
}

void ExporterServer::Probe(const HttpRequest& request, const HttpServer::Reply& reply) {
  const std::optional<std::string> target = QueryParameter(request.query, "target");
  if (!target || target->empty()) {
    reply(TextAnswer(400, "the target parameter is missing: /probe?target=HOST\n"));
    return;
  }
  if (!IsValidUtf8(*target) || !IsHostOrAddress(*target)) {
    reply(TextAnswer(400, "the target is no host name or address\n"));
    return;
  }
  // Adding first and looking at the old value makes check and claim one step, so two threads
  // cannot both take the last slot. With a limit of 100, the caller that finds 99 goes on; the one
  // that finds 100 takes its count back and is refused.
  if (probes_running_.fetch_add(1) >= options_.most_probes) {
    --probes_running_;
    health_.CountRefusal(RefusalReason::kProbes);
    HttpAnswer answer = TextAnswer(503, "too many /probe at once (--probe.max-concurrent)\n");
    answer.headers.emplace_back("Retry-After", "1");
    reply(std::move(answer));
    return;
  }
  // The callback below holds the slot, so the count falls when the last copy of that callback is
  // destroyed, whichever way the diagnosis ends.
  const auto slot = std::make_shared<ProbeSlot>(probes_running_);
  const std::chrono::milliseconds budget = ProbeBudget(request.scrape_timeout);
  const auto started = std::chrono::steady_clock::now();
  ProbeLimits limits{budget, options_.probe_timeout, false, &options_.policy};
  ProbeTarget(runner_, resolver_, health_, *target, limits,
              [slot, reply, started](const ProbeEnd& end) {
                if (end.denied) {
                  reply(TextAnswer(403, "the target's address " + end.address->ToString() +
                                            " is not allowed (--probe.allow, --probe.deny)\n"));
                  return;
                }
                // Starved by the cap, it is stopped: nothing measured within the
                // scrape's time but what it sent.
                PathSample sample = *end.sample;
                if (end.starved && sample.probes_sent == 0)
                  sample.duration = std::chrono::duration_cast<std::chrono::microseconds>(
                      std::chrono::steady_clock::now() - started);
                reply(Metrics(ExpositionText(ProbeFamilies(sample))));
              });
}

std::string ExporterServer::RenderMetrics() const {
  // Gathered anew on each call, then joined into one list so that a single exposition text covers
  // them all.
  std::vector<prometheus::MetricFamily> families = health_.Registry()->Collect();
  std::vector<prometheus::MetricFamily> process = ProcessFamilies();
  std::move(process.begin(), process.end(), std::back_inserter(families));
  if (schedule_ != nullptr) {
    std::vector<prometheus::MetricFamily> targets = TargetFamilies(schedule_->Latest());
    std::move(targets.begin(), targets.end(), std::back_inserter(families));
  }
  return ExpositionText(families);
}

}  // namespace quarnel::exporter
