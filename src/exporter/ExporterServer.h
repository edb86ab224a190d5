// The exporter's pages, served by HttpServer:
//   /probe?target=HOST  one diagnosis now, answered with its metrics
//   /metrics            the exporter's health, the process, and the latest
//                       sample of every background target
//   /-/healthy, /-/ready, POST /-/reload (the web configuration and the
//   targets file read again), and / that says where those are.
// Every page asks for the web configuration's basic authentication, where
// it has users. At most `most_probes` /probe run at once: one more is
// answered 503 at once, not queued.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "exporter/AddressRanges.h"
#include "exporter/BasicAuth.h"
#include "exporter/DiagnosisRunner.h"
#include "exporter/ExporterHealth.h"
#include "exporter/HttpServer.h"
#include "exporter/ListenAddress.h"
#include "exporter/MetricsRenderer.h"
#include "exporter/NameResolver.h"
#include "exporter/TargetSchedule.h"
#include "exporter/WebConfig.h"

namespace quarnel::exporter {

struct ServeOptions {
  HttpLimits limits;
  std::size_t most_probes = 100;
  std::chrono::milliseconds probe_timeout{3000};
  AddressPolicy policy = AddressPolicy::Default();
};

class ExporterServer {
 public:
  // Asks for the configuration to be read again; `done` gets the error, if
  // any, from whichever thread did it.
  using Reload = std::function<void(std::function<void(std::optional<std::string>)> done)>;

  // Listens, with no TLS and no authentication until Configure(); throws
  // std::runtime_error when it cannot bind. `schedule` may be null: no
  // background targets.
  ExporterServer(const ListenAddress& address, ServeOptions options, DiagnosisRunner& runner,
                 NameResolver& resolver, ExporterHealth& health, const TargetSchedule* schedule,
                 Reload reload);
  ~ExporterServer();
  ExporterServer(const ExporterServer&) = delete;
  ExporterServer& operator=(const ExporterServer&) = delete;

  // TLS, users and headers from now on; the error, with nothing changed,
  // where the TLS files cannot be used.
  std::optional<std::string> Configure(const WebConfig& config);

 private:
  void Handle(const HttpRequest& request, HttpServer::Reply reply);
  void Route(const HttpRequest& request, const HttpServer::Reply& reply);
  void Probe(const HttpRequest& request, const HttpServer::Reply& reply);
  std::string RenderMetrics() const;

  const ServeOptions options_;
  DiagnosisRunner& runner_;
  NameResolver& resolver_;
  ExporterHealth& health_;
  const TargetSchedule* const schedule_;
  const Reload reload_;
  std::atomic<std::size_t> probes_running_{0};
  BasicAuth auth_;
  MetricsRenderer renderer_;
  // Last, so that it stops first: no request comes to what is gone.
  std::unique_ptr<HttpServer> http_;
};

}  // namespace quarnel::exporter
