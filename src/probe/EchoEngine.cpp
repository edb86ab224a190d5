#include "probe/EchoEngine.h"

#include "probe/SocketEchoEngine.h"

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

std::string EchoEngine::InterfaceName(const IpAddress& /*destination*/) {
  return {};
}

SocketEchoEngine& SystemSocketEchoEngine() {
  static SocketEchoEngine engine;
  return engine;
}

EchoEngine& SystemEchoEngine() {
  return SystemSocketEchoEngine();
}

EchoOutcome SendAndWait(EchoEngine& engine, const EchoRequest& request) {
  const ProbeId id = engine.Send(request);
  // Just sent, so it finishes; an engine that lost it can only time it out.
  return engine.Await(id).value_or(EchoOutcome{});
}

}  // namespace quarnel
