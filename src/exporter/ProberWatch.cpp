/*
 * Compares the prober's process id with the last one seen at each call, to log an end once and
 * count a restart once. A call that finds no prober running keeps the old id, so that a later call
 * can tell a restart from a first start.
 */
#include "exporter/ProberWatch.h"

#include <cstring>
#include <string>

#include "exporter/Log.h"
#include "probe/wire/ProberEchoEngine.h"

namespace quarnel::exporter {

ProberWatch::ProberWatch(EchoEngine& engine, ExporterHealth& health)
    : prober_(dynamic_cast<ProberEchoEngine*>(&engine)), health_(health) {
  if (prober_ != nullptr && prober_->Running())
    last_pid_ = prober_->ProberPid();
}

void ProberWatch::operator()() {
  if (prober_ == nullptr)
    return;
  if (!prober_->Running()) {
    if (!said_gone_ && last_pid_ > 0) {
      said_gone_ = true;
      const int error = prober_->StartError();
      Log(LogLevel::kWarn, "the prober ended; the next echo starts it again",
          {{"pid", std::to_string(last_pid_)},
           {"error", error != 0 ? std::strerror(error) : "none"}});
    }
    return;
  }
  const pid_t pid = prober_->ProberPid();
  if (pid == last_pid_)
    return;
  // With no earlier pid this is the first start, which is recorded without a count or a log line.
  if (last_pid_ > 0 || said_gone_) {
    health_.CountProberRestart();
    Log(LogLevel::kWarn, "the prober was started again",
        {{"old_pid", std::to_string(last_pid_)}, {"pid", std::to_string(pid)}});
  }
  last_pid_ = pid;
  said_gone_ = false;
}

}  // namespace quarnel::exporter
