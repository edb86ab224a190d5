// What the engines that run on this host's own kernel share, whether they
// send themselves or through the prober: the steady clock and the routes
// that rtnetlink tells.
#pragma once

#include "probe/engine/EchoEngine.h"

namespace quarnel {

class HostEchoEngine : public EchoEngine {
 public:
  EngineClock::time_point Now() const final;
  RouteInterface Route(const IpAddress& destination) final;
};

}  // namespace quarnel
