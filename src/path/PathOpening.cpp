#include "path/PathOpening.h"

#include <algorithm>

#include "path/DiagnosisTuning.h"

namespace quarnel::path {

PathOpening OpeningFor(const RouteInterface& route, int max_ttl) {
  if (route.local) {
    // Nothing is lost on the way to this host, and at TTL 1 the destination
    // itself answers: its distance is measured with one probe.
    return PathOpening{1, std::min(1, max_ttl), false};
  }
  return PathOpening{kReachabilityEchoes, std::min(kEarlySweep, max_ttl), true};
}

}  // namespace quarnel::path
