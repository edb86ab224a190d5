// The exporter's HTTP side, on civetweb: /probe?target=HOST runs one
// diagnosis now and answers its metrics; /metrics answers the exporter's
// health and the latest sample of every background target; / says where
// those are.
#pragma once

#include <CivetServer.h>

#include <memory>
#include <string>

#include "exporter/DiagnosisRunner.h"
#include "exporter/ExporterHealth.h"
#include "exporter/TargetSchedule.h"

namespace quarnel::exporter {

class ExporterServer {
 public:
  // Listens on `listening_ports` (civetweb's form, see ListenAddress.h);
  // throws CivetException when it cannot. `schedule` may be null: no
  // background targets.
  ExporterServer(const std::string& listening_ports, DiagnosisRunner& runner,
                 ExporterHealth& health, const TargetSchedule* schedule,
                 std::chrono::milliseconds probe_timeout);
  ~ExporterServer();
  ExporterServer(const ExporterServer&) = delete;
  ExporterServer& operator=(const ExporterServer&) = delete;

 private:
  class RootPage;
  class MetricsPage;
  class ProbePage;

  std::unique_ptr<RootPage> root_;
  std::unique_ptr<MetricsPage> metrics_;
  std::unique_ptr<ProbePage> probe_;
  std::unique_ptr<CivetServer> server_;
};

}  // namespace quarnel::exporter
