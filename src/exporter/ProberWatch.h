// Where the echoes go through quarnel-prober, says when it ends and when it
// is started again (the engine starts a new one at the next send), in the
// log and in quarnel_exporter_prober_restarts_total. Called on the thread
// that drives the engine, after each step.
#pragma once

#include <sys/types.h>

#include "exporter/ExporterHealth.h"
#include "probe/engine/EchoEngine.h"

namespace quarnel {
class ProberEchoEngine;
}

namespace quarnel::exporter {

class ProberWatch {
 public:
  // `engine` is the one beneath the cap; nothing is watched unless it is
  // the prober's.
  ProberWatch(EchoEngine& engine, ExporterHealth& health);
  void operator()();

 private:
  ProberEchoEngine* prober_;
  ExporterHealth& health_;
  pid_t last_pid_ = -1;
  bool said_gone_ = false;
};

}  // namespace quarnel::exporter
