#include "probe/EchoEngine.h"

namespace quarnel {

std::optional<EchoOutcome> EchoEngine::Await(ProbeId id) {
  for (;;) {
    for (const FinishedProbe& probe : Collect()) {
      if (probe.id == id) {
        return probe.outcome;
      }
    }
    // Checked after Collect(): with no probe left, the id can no longer finish, and a wait could
    // have nothing to end it.
    if (Outstanding() == 0) {
      return std::nullopt;
    }
    Wait(std::nullopt);
  }
}

EchoOutcome SendAndWait(EchoEngine& engine, const EchoRequest& request) {
  const ProbeId id = engine.Send(request);
  // Just sent, so it finishes; an engine that lost it can only time it out.
  return engine.Await(id).value_or(EchoOutcome{});
}

}  // namespace quarnel
