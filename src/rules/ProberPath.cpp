/*
 * Hands out the path compiled in as QUARNEL_PROBER_PATH; without it the build stops.
 */
#include "rules/ProberPath.h"

#ifndef QUARNEL_PROBER_PATH
#error "QUARNEL_PROBER_PATH must name where the prober is installed"
#endif

namespace quarnel {

std::string_view InstalledProberPath() {
  return QUARNEL_PROBER_PATH;
}

}  // namespace quarnel
