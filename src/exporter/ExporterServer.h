// The exporter's HTTP side, on cpp-httplib: /probe?target=HOST runs one
// diagnosis now and answers its metrics; /metrics answers the exporter's
// health and the latest sample of every background target; / says where
// those are. Answers are gzipped for a client that asks.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "exporter/DiagnosisRunner.h"
#include "exporter/ExporterHealth.h"
#include "exporter/ListenAddress.h"
#include "exporter/TargetSchedule.h"

namespace httplib {
class Server;
}

namespace quarnel::exporter {

class ExporterServer {
 public:
  // Listens on `address` (every address: IPv6 and IPv4 where the host has
  // IPv6, else IPv4) and serves from a thread of its own; throws
  // std::runtime_error when it cannot bind. `schedule` may be null: no
  // background targets.
  ExporterServer(const ListenAddress& address, DiagnosisRunner& runner, ExporterHealth& health,
                 const TargetSchedule* schedule, std::chrono::milliseconds probe_timeout);
  // Stops serving; answers under way end first.
  ~ExporterServer();
  ExporterServer(const ExporterServer&) = delete;
  ExporterServer& operator=(const ExporterServer&) = delete;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
};

}  // namespace quarnel::exporter
