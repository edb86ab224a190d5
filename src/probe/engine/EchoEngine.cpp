/*
 * Builds the blocking calls on the engine's step interface: SendAndWait sends and then awaits, and
 * the default Await alternates Collect and Wait until its probe turns up or nothing is
 * outstanding. That Await leaves the hook alone; an engine that overrides it calls AwaitHookDue
 * and RunAwaitHook.
 */
#include "probe/engine/EchoEngine.h"

namespace quarnel {

std::optional<EchoOutcome> EchoEngine::Await(ProbeId id) {
  for (;;) {
    for (const FinishedProbe& probe : Collect()) {
      if (probe.id == id) {
        return probe.outcome;
      }
    }
    if (Outstanding() == 0) {
      return std::nullopt;
    }
    Wait(std::nullopt);
  }
}

void EchoEngine::SetAwaitHook(std::function<void()> hook, std::chrono::milliseconds period) {
  await_hook_ = std::move(hook);
  await_hook_period_ = period;
}

std::optional<EngineClock::time_point> EchoEngine::AwaitHookDue() const {
  if (!await_hook_ || in_await_hook_)
    return std::nullopt;
  return await_hook_last_ + await_hook_period_;
}

void EchoEngine::RunAwaitHook() {
  const std::optional<EngineClock::time_point> due = AwaitHookDue();
  if (!due || Now() < *due)
    return;
  in_await_hook_ = true;
  // Runs even if the hook throws. The period counts from the hook's end: a 20 ms hook with a 50 ms
  // period starts every 70 ms at the soonest.
  struct Done {
    EchoEngine& engine;
    ~Done() {
      engine.in_await_hook_ = false;
      engine.await_hook_last_ = engine.Now();
    }
  } done{*this};
  await_hook_();
}

EchoOutcome SendAndWait(EchoEngine& engine, const EchoRequest& request) {
  const ProbeId id = engine.Send(request);
  // Just sent, so it finishes; an engine that lost it can only time it out.
  return engine.Await(id).value_or(EchoOutcome{});
}

}  // namespace quarnel
