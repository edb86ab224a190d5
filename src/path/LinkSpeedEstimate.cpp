/*
 * Keeps the two smallest round trips for each TTL and probe size, and turns them into link speeds.
 * Add collects them as answers arrive; Refit fits each hop over its sizes and then resolves the
 * links from all the fits together. PaceBy gives a pace earlier, from the destination's hop alone.
 */
#include "path/LinkSpeedEstimate.h"

#include <algorithm>

namespace quarnel::path {
namespace {

// Sizes that stand above their hop's line are taken again, at most this
// many a hop each round.
constexpr std::size_t kAgainPerHop = 2;

}  // namespace

void LinkSpeedEstimate::Add(std::uint8_t ttl, std::uint32_t size,
                            std::chrono::microseconds round_trip) {
  // Round trips of 900, 700 and 800 leave 700 as first and 800 as second; after a single answer
  // second is 0.
  Cell& cell = cells_[{ttl, size}];
  if (cell.answers == 0 || round_trip < cell.first) {
    cell.second = cell.answers == 0 ? std::chrono::microseconds{0} : cell.first;
    cell.first = round_trip;
  } else if (cell.answers == 1 || round_trip < cell.second) {
    cell.second = round_trip;
  }
  ++cell.answers;
}

HopFit LinkSpeedEstimate::FitOf(const LinkSpeed& link) const {
  std::vector<SizeMinimum> minima;
  for (std::uint32_t size : sizes_) {
    if (const auto cell = cells_.find({link.ttl, size}); cell != cells_.end())
      minima.push_back(SizeMinimum{size, cell->second.first, cell->second.second});
  }
  return FitHop(family_, link.destination, minima);
}

void LinkSpeedEstimate::PaceBy(const LinkSpeed& destination) {
  if (pace_known_)
    return;
  const HopFit fit = FitOf(destination);
  if (!fit.valid)
    return;
  pace_known_ = true;
  // The largest slope plus sigma so far: a smaller one later does not lower it.
  per_byte_ = std::max(per_byte_, fit.slope + fit.slope_sigma);
}

Step LinkSpeedEstimate::Refit(std::vector<LinkSpeed>& links) {
  Step step;
  std::vector<HopFit> fits(links.size());
  for (const LinkSpeed& link : links) {
    HopFit& fit = fits[link.ttl - 1];
    fit = FitOf(link);
    // An invalid fit asks for no probes, but still goes to ResolveLinks in its TTL's place.
    if (!fit.valid)
      continue;
    per_byte_ = std::max(per_byte_, fit.slope + fit.slope_sigma);
    for (std::size_t i = 0; i < fit.above_line.size() && i < kAgainPerHop; ++i)
      step.Probe(ProbePurpose::kLinkSpeed, fit.above_line[i], link.ttl, false);
  }
  ResolveLinks(fits, links);
  step.done = std::none_of(links.begin(), links.end(),
                           [](const LinkSpeed& link) { return link.state == LinkState::kPending; });
  return step;
}

}  // namespace quarnel::path
