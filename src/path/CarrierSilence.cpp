#include "path/CarrierSilence.h"

#include <algorithm>

#include "path/DiagnosisTuning.h"

namespace quarnel::path {

void CarrierSilence::RouterAnswered(std::chrono::microseconds round_trip) {
  slowest_ = std::max(slowest_.value_or(round_trip), round_trip);
}

std::optional<std::chrono::microseconds> CarrierSilence::MoveOnAfter(
    std::chrono::microseconds timeout) const {
  if (!slowest_)
    return std::nullopt;
  // The slowest router's round trip, several times over, and never less
  // than a margin for a host that is slow to wake or busy.
  const std::chrono::microseconds wait = std::max<std::chrono::microseconds>(
      kSilenceRoundTrips * *slowest_, *slowest_ + kSilenceMargin);
  return std::min(wait, timeout);
}

}  // namespace quarnel::path
