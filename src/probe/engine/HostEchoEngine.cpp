/*
 * Reads the steady clock and passes route requests on to EchoRouteTowards, keeping no result
 * between calls.
 */
#include "probe/engine/HostEchoEngine.h"

#include "probe/socket/EchoRoute.h"

namespace quarnel {

EngineClock::time_point HostEchoEngine::Now() const {
  return EngineClock::now();
}

RouteInterface HostEchoEngine::Route(const IpAddress& destination) {
  return EchoRouteTowards(destination);
}

}  // namespace quarnel
