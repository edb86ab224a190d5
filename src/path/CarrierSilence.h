// When a destination's silence to one carrier is telling enough to send the
// next carrier's probes beside it. The routers on the way answer a run's
// first probes (time exceeded, fragmentation needed) within their round
// trips; a destination that answers echoes does so about as soon, since it
// answers them on its fast path where a router makes an error on its slow
// one. A destination still silent several such round trips later most
// likely drops that carrier, and waiting out the whole timeout for it, round
// after round, multiplies a run's time by the carriers tried.
//
// What else looks the same: a destination far beyond the last router that
// answers (silent routers, a slow last link), one that answers slowly or
// paces its answers, the loss of every probe of the first round. Hence the
// next carrier's probes go out beside the earlier ones, which keep waiting
// to their full timeout: an answer that comes late is still taken, and only
// a run whose every carrier stayed silent to its full timeout says that the
// destination answers nothing.
#pragma once

#include <chrono>
#include <optional>

namespace quarnel::path {

class CarrierSilence {
 public:
  // A router's answer that came back `round_trip` after its probe left.
  void RouterAnswered(std::chrono::microseconds round_trip);
  // How long after a carrier's first probes went out the next carrier's may
  // go beside them, the destination having answered none: empty while no
  // router has answered (nothing then tells how long an answer takes), and
  // never longer than `timeout`, the probes' own wait.
  std::optional<std::chrono::microseconds> MoveOnAfter(std::chrono::microseconds timeout) const;

 private:
  std::optional<std::chrono::microseconds> slowest_;
};

}  // namespace quarnel::path
