// A thread that owns the echo engine and drives every diagnosis on it (a
// DiagnosisPool): any thread may submit a diagnosis, and hears of its end
// through a callback on the runner's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "exporter/DiagnosisPool.h"
#include "probe/engine/EchoEngine.h"
#include "probe/socket/UniqueFd.h"

namespace quarnel::exporter {

// The report of a submission that never began: its time ran out while the
// cap on probes held it back, or the runner ended first. Stopped, no probes.
path::PathReport NeverStarted(path::DiagnosisRequest request);
bool WasNeverStarted(const path::PathReport& report);

class DiagnosisRunner {
 public:
  using Done = DiagnosisPool::Done;

  // Starts the thread. From now on the engine is used from that thread only.
  // While `backlog` (if set) says that probes wait to be sent, no new
  // diagnosis starts: a diagnosis that waits to begin loses nothing, one
  // whose probes wait may count them lost. `link_speed_time` turns link
  // speeds on, as for DiagnosisPool.
  explicit DiagnosisRunner(EchoEngine& engine, std::function<std::size_t()> backlog = {},
                           std::optional<std::chrono::milliseconds> link_speed_time = {});
  // Stops what still runs (the callbacks see the reports as they stand) and
  // ends the thread.
  ~DiagnosisRunner();
  DiagnosisRunner(const DiagnosisRunner&) = delete;
  DiagnosisRunner& operator=(const DiagnosisRunner&) = delete;

  // As DiagnosisPool::Start, from any thread; `done` runs on the runner's
  // thread, must not block, and must not submit.
  void Submit(path::DiagnosisRequest request, EngineClock::time_point deadline, Done done);

 private:
  struct Submission {
    path::DiagnosisRequest request;
    EngineClock::time_point deadline;
    Done done;
  };

  void Loop();
  void WaitForWork(std::optional<EngineClock::time_point> until);

  EchoEngine& engine_;
  const std::function<std::size_t()> backlog_;
  const std::optional<std::chrono::milliseconds> link_speed_time_;
  UniqueFd wake_;  // an eventfd: something was submitted, or the end came

  std::mutex mutex_;
  std::vector<Submission> submitted_;
  bool quit_ = false;

  std::thread thread_;
};

}  // namespace quarnel::exporter
