// One run's view of the capped engine: its clock stands still while the cap
// holds any of its probes in the queue, so that every timer the run keeps
// (each probe's wait, its pacing) counts time on the wire only. A probe that
// waited a second for the cap still has its whole wait once it leaves, and
// is lost only after that; what the run measures is as if it had the
// network to itself, only later.
//
// Round trips are the engine's own, from the moment a probe left. The run's
// deadline is the caller's, on the engine's real clock (RealTime()).
#pragma once

#include <cstddef>

#include "exporter/RateCappedEngine.h"
#include "probe/engine/EchoEngine.h"

namespace quarnel::exporter {

class RunEngine final : public EchoEngine {
 public:
  explicit RunEngine(RateCappedEngine& capped);
  ~RunEngine() override;
  RunEngine(const RunEngine&) = delete;
  RunEngine& operator=(const RunEngine&) = delete;

  ProbeId Send(const EchoRequest& request) override;
  void Cancel(ProbeId id) override { capped_.Cancel(id); }
  // The run is driven by its pool, which collects for all runs at once:
  // these only pass on what the shared engine says.
  std::size_t Outstanding() const override { return capped_.Outstanding(); }
  std::vector<int> Descriptors() const override { return capped_.Descriptors(); }
  std::optional<EngineClock::time_point> NextDeadline() const override;
  std::vector<FinishedProbe> Collect() override { return {}; }
  void Wait(std::optional<EngineClock::time_point> /*until*/) override {}
  // The run's own clock: the real one less the time the cap held it.
  EngineClock::time_point Now() const override;
  RouteInterface Route(const IpAddress& destination) override { return capped_.Route(destination); }
  int OpenSocket(AddressFamily family) override { return capped_.OpenSocket(family); }

  // The real time at which the run's clock will show `own`, were it not
  // held again; empty while the cap holds it (its clock stands still).
  std::optional<EngineClock::time_point> RealTime(EngineClock::time_point own) const;
  bool Held() const { return capped_.Holding(account_); }
  EngineClock::duration HeldFor() const { return capped_.Held(account_); }
  // The run's probes that left for the wire, so far.
  std::size_t Left() const { return capped_.ReleasedFor(account_); }

 private:
  RateCappedEngine& capped_;
  const RateCappedEngine::Account account_;
};

}  // namespace quarnel::exporter
