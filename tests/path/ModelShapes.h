// The modelled paths that the diagnosis's and the window's tests run: this
// host - 10.0.0.1 - 10.0.0.2 - 10.0.0.3 - 10.0.0.10, 2 ms a link, each router
// forwarding 1500 bytes unless a test narrows it.
#pragma once

#include <chrono>

#include "ModelEngine.h"

namespace quarnel::testing {

// This host - 10.0.0.1 - ... - 10.0.0.`count` - 10.0.0.10, `delay` a link.
inline ModelPathShape Routers(std::uint8_t count, std::chrono::milliseconds delay) {
  ModelPathShape shape;
  shape.destination = V4(10);
  for (std::uint8_t i = 1; i <= count; ++i) {
    ModelRouter router;
    router.address = V4(i);
    router.delay = delay;
    shape.routers.push_back(router);
  }
  shape.last_delay = delay;
  return shape;
}

// `shape` over IPv6: the same links, its routers at V6(1), V6(2), ... and
// the destination at V6(10).
inline ModelPathShape OverIPv6(ModelPathShape shape) {
  for (std::size_t i = 0; i < shape.routers.size(); ++i)
    shape.routers[i].address = V6(static_cast<std::uint8_t>(i + 1));
  shape.destination = V6(10);
  return shape;
}

// `count` routers with the model's own link defaults, over IPv6.
inline ModelPathShape Routers6(std::size_t count) {
  ModelPathShape shape;
  shape.routers.resize(count);
  return OverIPv6(std::move(shape));
}

inline ModelPathShape ThreeRouters() {
  return Routers(3, std::chrono::milliseconds(2));
}

// Router `router` (0 is the first) sends on a link of `mtu` bytes, and says
// so unless it is a black hole.
inline ModelPathShape NarrowAt(std::size_t router, std::uint32_t mtu, bool reports = true) {
  ModelPathShape shape = ThreeRouters();
  shape.routers[router].mtu_out = mtu;
  shape.routers[router].reports_too_big = reports;
  return shape;
}

// `shape` with every link carrying `fast` bits per second, with a little
// queueing jitter, except the one arriving at hop `slow_ttl` (the
// destination's is the last), which carries `slow`.
inline ModelPathShape WithLinkSpeeds(ModelPathShape shape, std::uint8_t slow_ttl, double slow,
                                     double fast = 1e9) {
  using namespace std::chrono_literals;
  for (std::size_t i = 0; i < shape.routers.size(); ++i) {
    shape.routers[i].link_bps = i + 1 == slow_ttl ? slow : fast;
    shape.routers[i].jitter = 20us;
  }
  shape.last_link_bps = shape.routers.size() + 1 == slow_ttl ? slow : fast;
  shape.last_jitter = 20us;
  return shape;
}

}  // namespace quarnel::testing
