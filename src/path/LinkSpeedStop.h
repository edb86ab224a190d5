// Link speeds' stop rule: the measurement ends once every link's estimate
// has held still over a few complete rounds, or when its time is up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "path/LinkSpeedReport.h"
#include "path/PlanStep.h"

namespace quarnel::path {

class LinkSpeedStop {
 public:
  explicit LinkSpeedStop(TimePoint deadline) : deadline_(deadline) {}

  // After complete round `rounds`, with the links as the fit now has them
  // and the TTLs still probed: done once the estimates hold still.
  Step AfterRound(std::size_t rounds, const std::vector<LinkSpeed>& links,
                  const std::vector<std::uint8_t>& live);
  // Done once the time is up; else a wake-up then.
  Step At(TimePoint now) const;

 private:
  bool Steady(const std::vector<LinkSpeed>& links, const std::vector<std::uint8_t>& live) const;

  TimePoint deadline_;
  std::vector<LinkSpeed> previous_;
  int steady_checks_ = 0;
};

}  // namespace quarnel::path
