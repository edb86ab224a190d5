/*
 * Gives one run its own account with the shared engine and shifts times by how long that account
 * was held. Times told to the run lose the held time and RealTime adds it back: after 2 s held, a
 * real 10 s is the run's 8 s.
 */
#include "exporter/RunEngine.h"

namespace quarnel::exporter {

RunEngine::RunEngine(RateCappedEngine& capped) : capped_(capped), account_(capped.OpenAccount()) {}

RunEngine::~RunEngine() {
  capped_.CloseAccount(account_);
}

ProbeId RunEngine::Send(const EchoRequest& request) {
  return capped_.SendFor(account_, request);
}

EngineClock::time_point RunEngine::Now() const {
  return capped_.Now() - capped_.Held(account_);
}

std::optional<EngineClock::time_point> RunEngine::NextDeadline() const {
  // On the run's own clock, as every time it is told.
  const auto deadline = capped_.NextDeadline();
  if (!deadline)
    return std::nullopt;
  return *deadline - capped_.Held(account_);
}

std::optional<EngineClock::time_point> RunEngine::RealTime(EngineClock::time_point own) const {
  // While a probe is queued the held time grows with the real clock, so no fixed sum gives the
  // answer.
  if (Held())
    return std::nullopt;
  return own + capped_.Held(account_);
}

}  // namespace quarnel::exporter
