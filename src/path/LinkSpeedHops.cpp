/*
 * Counts the hop finder's probes out and back to tell when the search is over, and keeps echo
 * repliers by TTL as a fallback for its addresses.
 */
#include "path/LinkSpeedHops.h"

namespace quarnel::path {

Step LinkSpeedHops::Plan() {
  Step step = finder_.Sweep(max_ttl_);
  // Counted before the test below, so a step that carries probes is never done.
  outstanding_ += step.probes.size();
  step.done = outstanding_ == 0;
  return step;
}

void LinkSpeedHops::Observe(const ProbeRecord& record, const EchoOutcome& outcome) {
  finder_.Observe(record, outcome);
  // The first replier at a TTL stays: emplace ignores later ones.
  if (outcome.kind == EchoOutcomeKind::kReply && outcome.from)
    repliers_.emplace(record.ttl, *outcome.from);
}

void LinkSpeedHops::OnOwnProbe(std::uint8_t ttl) {
  finder_.OnOwnProbe(ttl);
  // At zero the unsigned count would wrap, and Plan() would not report done.
  if (outstanding_ > 0)
    --outstanding_;
}

std::uint8_t LinkSpeedHops::DestinationTtl() const {
  return finder_.DistanceMeasured() ? static_cast<std::uint8_t>(finder_.MeasuredDistance()) : 0;
}

std::optional<IpAddress> LinkSpeedHops::AddressAt(std::uint8_t ttl) const {
  if (const auto known = finder_.Known().find(ttl); known != finder_.Known().end())
    return known->second;
  if (const auto replier = repliers_.find(ttl); replier != repliers_.end())
    return replier->second;
  return std::nullopt;
}

}  // namespace quarnel::path
