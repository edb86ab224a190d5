// A modelled path for an event loop: the model's clock follows the real one,
// and a real descriptor (a timerfd) becomes readable when the next outcome
// is due, so a window drives it through socket notifiers and timers exactly
// as it drives the system's engine. (A faster clock would not do: the
// window's own timers, for the diagnosis's pacing, run in real time.)
#pragma once

#include "ModelEngine.h"
#include "probe/socket/UniqueFd.h"

namespace quarnel::testing {

class RealTimeModelEngine final : public EchoEngine {
 public:
  explicit RealTimeModelEngine(ModelPathShape shape, std::uint32_t seed = 1);

  ModelEngine& Model() { return model_; }
  // Runs the await hook where it is due, as the system engine does while a
  // blocking Await waits.
  void RunHookNow() { RunAwaitHook(); }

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
  RouteInterface Route(const IpAddress& destination) override { return model_.Route(destination); }

 private:
  // The model's clock starts where it likes; it keeps this offset from the
  // real one.
  EngineClock::time_point ModelTime(EngineClock::time_point real) const { return real + offset_; }
  EngineClock::time_point RealTime(EngineClock::time_point model) const { return model - offset_; }
  // Brings the model's clock up to the real one.
  void Sync();
  // Arms the descriptor for the model's next due outcome.
  void Rearm();

  ModelEngine model_;
  EngineClock::duration offset_;
  UniqueFd due_;
};

}  // namespace quarnel::testing
