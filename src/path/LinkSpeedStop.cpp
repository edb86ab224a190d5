#include "path/LinkSpeedStop.h"

#include <algorithm>
#include <cmath>

namespace quarnel::path {
namespace {

// Rounds before any estimate may count as stable, and how much a speed may
// move between two rounds and still count as holding still, for how many
// rounds in a row.
constexpr std::size_t kMinRounds = 4;
constexpr double kSteady = 0.03;
constexpr int kSteadyChecks = 2;

bool Moved(double now, double before) {
  return std::abs(now - before) > kSteady * now;
}

}  // namespace

bool LinkSpeedStop::Steady(const std::vector<LinkSpeed>& links,
                           const std::vector<std::uint8_t>& live) const {
  if (previous_.size() != links.size())
    return false;
  for (std::size_t i = 0; i < links.size(); ++i) {
    const LinkSpeed& now = links[i];
    const LinkSpeed& before = previous_[i];
    // A hop given up on as silent has nothing more to settle.
    if (now.answers == 0 && std::find(live.begin(), live.end(), now.ttl) == live.end())
      continue;
    if (now.state != before.state || now.state == LinkState::kPending)
      return false;
    if (now.state == LinkState::kMeasured && Moved(now.capacity_bps, before.capacity_bps))
      return false;
    if (now.ways != before.ways)
      return false;
    if (now.ways == LinkWays::kDiffer &&
        (Moved(now.out.bps, before.out.bps) || Moved(now.back.bps, before.back.bps)))
      return false;
  }
  return true;
}

Step LinkSpeedStop::AfterRound(std::size_t rounds, const std::vector<LinkSpeed>& links,
                               const std::vector<std::uint8_t>& live) {
  Step step;
  steady_checks_ = Steady(links, live) ? steady_checks_ + 1 : 0;
  previous_ = links;
  step.done = rounds >= kMinRounds && steady_checks_ >= kSteadyChecks;
  return step;
}

Step LinkSpeedStop::At(TimePoint now) const {
  Step step;
  step.done = now >= deadline_;
  if (!step.done)
    step.WakeAt(deadline_);
  return step;
}

}  // namespace quarnel::path
