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
#include "exporter/RateCappedEngine.h"
#include "probe/engine/EchoEngine.h"
#include "probe/socket/UniqueFd.h"

namespace quarnel::exporter {

// The report of a submission that never began: its time ran out while the
// cap on probes held it back, or the runner ended first. Stopped, no probes.
path::PathReport NeverStarted(path::DiagnosisRequest request);

class DiagnosisRunner {
 public:
  using Done = DiagnosisPool::Done;

  // Starts the thread. From now on the engine is used from that thread only.
  // While probes wait for the cap, no new diagnosis starts: it would only
  // lengthen the wait of those under way. `link_speed_time` turns link
  // speeds on, as for DiagnosisPool. `watch`, if set, runs on the thread
  // after every step, where it may look at the engine beneath the cap.
  explicit DiagnosisRunner(RateCappedEngine& engine,
                           std::optional<std::chrono::milliseconds> link_speed_time = {},
                           std::function<void()> watch = {});
  // Stops what still runs (the callbacks see the reports as they stand) and
  // ends the thread.
  ~DiagnosisRunner();
  DiagnosisRunner(const DiagnosisRunner&) = delete;
  DiagnosisRunner& operator=(const DiagnosisRunner&) = delete;

  // As DiagnosisPool::Start, from any thread; `done` runs on the runner's
  // thread, must not block, and must not submit. A submission whose deadline
  // comes before the cap lets it begin is answered as starved, never begun.
  void Submit(path::DiagnosisRequest request, EngineClock::time_point deadline, Done done);

 private:
  struct Submission {
    path::DiagnosisRequest request;
    EngineClock::time_point deadline;
    Done done;
  };

  void Loop();
  void WaitForWork(std::optional<EngineClock::time_point> until);

  RateCappedEngine& engine_;
  const std::optional<std::chrono::milliseconds> link_speed_time_;
  const std::function<void()> watch_;
  UniqueFd wake_;  // an eventfd: something was submitted, or the end came

  std::mutex mutex_;
  std::vector<Submission> submitted_;
  bool quit_ = false;

  std::thread thread_;
};

}  // namespace quarnel::exporter
