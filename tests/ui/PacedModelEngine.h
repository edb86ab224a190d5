// A modelled path for an event loop: the model's virtual clock runs `speed`
// times as fast as the real one, and a real descriptor (a timerfd) becomes
// readable when the next outcome is due, so a window drives it through
// socket notifiers and timers exactly as it drives the system's engine.
#pragma once

#include <chrono>

#include "ModelEngine.h"
#include "probe/UniqueFd.h"

namespace quarnel::testing {

class PacedModelEngine final : public EchoEngine {
 public:
  PacedModelEngine(ModelPathShape shape, double speed, std::uint32_t seed = 1);

  ModelEngine& Model() { return model_; }

  ProbeId Send(const EchoRequest& request) override;
  void Cancel(ProbeId id) override;
  std::size_t Outstanding() const override { return model_.Outstanding(); }
  std::vector<int> Descriptors() const override { return {due_.get()}; }
  std::optional<EngineClock::time_point> NextDeadline() const override {
    return model_.NextDeadline();
  }
  std::vector<FinishedProbe> Collect() override;
  void Wait(std::optional<EngineClock::time_point> until) override;
  EngineClock::time_point Now() const override;
  std::uint32_t InterfaceMtu(const IpAddress& destination) override {
    return model_.InterfaceMtu(destination);
  }

 private:
  EngineClock::time_point VirtualAt(EngineClock::time_point real) const;
  EngineClock::time_point RealAt(EngineClock::time_point virtual_time) const;
  // Brings the model's clock up to the real time.
  void Sync();
  // Arms the descriptor for the model's next due outcome.
  void Rearm();

  ModelEngine model_;
  double speed_;
  EngineClock::time_point real_start_;
  EngineClock::time_point virtual_start_;
  UniqueFd due_;
};

}  // namespace quarnel::testing
