// The background pattern: every target of the list measured once an
// interval, their starts spread evenly over it, and the latest sample of
// each kept for /metrics. A target whose previous run still goes on when its
// turn comes waits for the next turn.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "exporter/DiagnosisRunner.h"
#include "exporter/ExporterHealth.h"
#include "exporter/PathSample.h"
#include "exporter/TargetProbe.h"

namespace quarnel::exporter {

class TargetSchedule {
 public:
  // Starts the thread, with no targets yet.
  TargetSchedule(DiagnosisRunner& runner, ExporterHealth& health,
                 std::chrono::milliseconds interval, std::chrono::milliseconds probe_timeout);
  // Stops, then waits for the runs under way: destroy the runner first
  // (which ends them) to leave at once.
  ~TargetSchedule();
  TargetSchedule(const TargetSchedule&) = delete;
  TargetSchedule& operator=(const TargetSchedule&) = delete;

  // No more runs start.
  void Stop();

  // The new list: targets no longer in it are forgotten with their samples,
  // new ones start within the next interval, and a new round begins.
  void SetTargets(const std::vector<std::string>& hosts);

  // Each target that has a sample yet, with it, in the list's order.
  std::vector<std::pair<std::string, PathSample>> Latest() const;

 private:
  struct Target {
    std::string host;
    bool has_sample = false;
    bool running = false;
    PathSample sample;
  };

  void Loop();
  void Store(const std::string& host, const std::optional<PathSample>& sample);

  DiagnosisRunner& runner_;
  ExporterHealth& health_;
  const std::chrono::milliseconds interval_;
  const std::chrono::milliseconds probe_timeout_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Target> targets_;
  std::map<std::string, std::size_t> index_;
  std::uint64_t generation_ = 0;  // grows with every new list
  bool quit_ = false;
  // Stop waits for the runs under way, whose callbacks refer to this.
  std::size_t in_flight_ = 0;
  std::condition_variable drained_;

  std::thread thread_;
};

}  // namespace quarnel::exporter
