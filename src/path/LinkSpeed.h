// Link speeds: how fast each link of the path is, and which one is the
// slowest, from the smallest round trips of echoes of several sizes at every
// TTL (see LinkSpeedFit.h for the model).
//
// It never blocks, as the path diagnosis does not: Start() sends the first
// probes; the caller feeds it every probe the engine finishes (Advance), and
// wakes it at NextWake() even when nothing arrived, until Finished(). A
// front end starts it once the diagnosis has its verdict, with the path MTU
// and the hops of its report. Its clock is the engine's Now() alone.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "path/LinkSpeedReport.h"
#include "probe/engine/EchoEngine.h"

namespace quarnel::path {

class LinkSpeedMeasurement {
 public:
  LinkSpeedMeasurement(EchoEngine& engine, LinkSpeedRequest request);
  // Cancels the probes still outstanding.
  ~LinkSpeedMeasurement();
  LinkSpeedMeasurement(const LinkSpeedMeasurement&) = delete;
  LinkSpeedMeasurement& operator=(const LinkSpeedMeasurement&) = delete;

  // Sends the first probes. Once only.
  void Start();
  // Takes the probes the engine finished (others' are ignored), sends what
  // follows, and says whether the report changed.
  bool Advance(const std::vector<FinishedProbe>& finished);
  // When to call Advance() even if the engine has nothing: the next paced
  // send, or the end of the time given. Empty when finished.
  std::optional<EngineClock::time_point> NextWake() const;
  bool Finished() const;
  // Cancels the outstanding probes and ends the run with what is known.
  void Stop();

  const LinkSpeedReport& Report() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// The request for a diagnosis's report: its path MTU, destination and hops.
// Empty when the report has no path MTU to measure up to.
std::optional<LinkSpeedRequest> LinkSpeedRequestFor(const PathReport& report);

// Runs a measurement to its end on the caller's thread, blocking in the
// engine's Wait(), as RunDiagnosis() does a diagnosis.
LinkSpeedReport RunLinkSpeeds(EchoEngine& engine, LinkSpeedRequest request,
                              const std::function<void(const LinkSpeedReport&)>& progress = {},
                              const std::function<bool()>& stop = {});

}  // namespace quarnel::path
