#include "path/ReportPlacer.h"

#include <algorithm>

namespace quarnel::path {

Step ReportPlacer::Start(const std::vector<Reporter>& reporters, int distance, int copies) {
  started_ = true;
  copies_ = std::max(1, copies);
  Step step;
  step.phase = Phase::kLocatingHop;
  for (const Reporter& reporter : reporters) {
    Seen seen;
    seen.size = reporter.size;
    seen_.emplace_back(reporter.address, seen);
    // Up to the destination's own TTL: a probe with it passes the last
    // router with a TTL to spare.
    for (int ttl = 1; ttl <= distance; ++ttl) {
      for (int copy = 0; copy < copies_; ++copy) {
        step.Probe(ProbePurpose::kHopSize, reporter.size, static_cast<std::uint8_t>(ttl), false);
        ++pending_;
      }
    }
  }
  return step;
}

void ReportPlacer::OnOutcome(std::uint8_t ttl, std::uint32_t size, const EchoOutcome& outcome) {
  pending_ = std::max(0, pending_ - 1);
  for (auto& [address, seen] : seen_) {
    if (seen.size != size)
      continue;
    const bool its_report = outcome.kind == EchoOutcomeKind::kTooBig && outcome.from &&
                            *outcome.from == address && !outcome.too_big_locally;
    if (its_report) {
      if (seen.first_reporting_ttl == 0 || ttl < seen.first_reporting_ttl)
        seen.first_reporting_ttl = ttl;
    } else if (outcome.kind == EchoOutcomeKind::kTimeout) {
      ++seen.silent[ttl];
    }
  }
}

std::uint8_t ReportPlacer::HopOf(const IpAddress& address) const {
  for (const auto& [known, seen] : seen_) {
    if (!(known == address) || seen.first_reporting_ttl <= 1)
      continue;
    // Every copy of the TTL below drew nothing at all: the probe ran out
    // there, at a router that says nothing when it does. (Where another
    // router answered that TTL, the TTLs do not place this one: it may sit
    // on another way.)
    const std::uint8_t below = static_cast<std::uint8_t>(seen.first_reporting_ttl - 1);
    const auto it = seen.silent.find(below);
    if (it != seen.silent.end() && it->second >= copies_)
      return below;
  }
  return 0;
}

}  // namespace quarnel::path
