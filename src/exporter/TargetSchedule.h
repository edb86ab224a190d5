// The background pattern: every target of the list measured once an
// interval, their turns spread evenly over it, and the latest sample of each
// kept for /metrics. A target whose previous run still goes on when its turn
// comes waits for the next turn; a run that the cap on probes starves keeps
// the target's last sample, whose age its timestamp tells.
//
// Each target keeps its own turn: a new list (SIGHUP) leaves every target
// that stays in it where it was in the round, with its sample; targets new
// to the list get their turns spread over the next interval.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "exporter/DiagnosisRunner.h"
#include "exporter/ExporterHealth.h"
#include "exporter/NameResolver.h"
#include "exporter/PathSample.h"
#include "exporter/TargetProbe.h"

namespace quarnel::exporter {

// A target's latest sample, and when the run that took it ended.
struct LatestSample {
  std::string host;
  PathSample sample;
  std::chrono::system_clock::time_point ended;
};

class TargetSchedule {
 public:
  // Starts the thread, with no targets yet.
  TargetSchedule(DiagnosisRunner& runner, NameResolver& resolver, ExporterHealth& health,
                 std::chrono::milliseconds interval, std::chrono::milliseconds probe_timeout);
  // Stops, then waits for the runs under way: destroy the runner first
  // (which ends them) to leave at once.
  ~TargetSchedule();
  TargetSchedule(const TargetSchedule&) = delete;
  TargetSchedule& operator=(const TargetSchedule&) = delete;

  // No more runs start.
  void Stop();

  // The new list (repeats are left out): targets no longer in it are
  // forgotten with their samples, the others keep theirs and their turns.
  void SetTargets(const std::vector<std::string>& hosts);

  // Each target that has a sample yet, with it, in the list's order.
  std::vector<LatestSample> Latest() const;

  // Turns given since the start, for tests and logs.
  std::uint64_t Turns() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Target {
    std::string host;
    std::optional<PathSample> sample;
    std::chrono::system_clock::time_point ended{};
    bool running = false;
    Clock::time_point turn{};
  };
  struct Turn {
    Clock::time_point at;
    std::string host;
    bool operator>(const Turn& other) const { return at > other.at; }
  };

  void Loop();
  void Store(const std::string& host, const std::optional<PathSample>& sample);
  void RebuildTurns();

  DiagnosisRunner& runner_;
  NameResolver& resolver_;
  ExporterHealth& health_;
  const std::chrono::milliseconds interval_;
  const std::chrono::milliseconds probe_timeout_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> order_;  // the list's order
  std::unordered_map<std::string, Target> targets_;
  std::priority_queue<Turn, std::vector<Turn>, std::greater<>> turns_;
  std::uint64_t turns_given_ = 0;
  bool quit_ = false;
  // Stop waits for the runs under way, whose callbacks refer to this.
  std::size_t in_flight_ = 0;
  std::condition_variable drained_;

  std::thread thread_;
};

}  // namespace quarnel::exporter
