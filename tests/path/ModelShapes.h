// The modelled paths that the diagnosis's and the window's tests run: this
// host - 10.0.0.1 - 10.0.0.2 - 10.0.0.3 - 10.0.0.10, 2 ms a link, each router
// forwarding 1500 bytes unless a test narrows it.
#pragma once

#include <chrono>

#include "ModelEngine.h"

namespace quarnel::testing {

inline ModelPathShape ThreeRouters() {
  using namespace std::chrono_literals;
  ModelPathShape shape;
  shape.destination = V4(10);
  for (std::uint8_t i = 1; i <= 3; ++i) {
    ModelRouter router;
    router.address = V4(i);
    router.delay = 2ms;
    shape.routers.push_back(router);
  }
  shape.last_delay = 2ms;
  return shape;
}

// Router `router` (0 is the first) sends on a link of `mtu` bytes, and says
// so unless it is a black hole.
inline ModelPathShape NarrowAt(std::size_t router, std::uint32_t mtu, bool reports = true) {
  ModelPathShape shape = ThreeRouters();
  shape.routers[router].mtu_out = mtu;
  shape.routers[router].reports_too_big = reports;
  return shape;
}

}  // namespace quarnel::testing
