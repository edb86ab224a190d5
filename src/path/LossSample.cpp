#include "path/LossSample.h"

#include <algorithm>

namespace quarnel::path {

Step LossSample::Start(std::uint32_t large_size) {
  Step step;
  step.phase = Phase::kConfirming;
  for (int i = 0; i < kLossSample; ++i) {
    step.Probe(ProbePurpose::kControl, small_, kFullTtl, true);
    step.Probe(ProbePurpose::kConfirm, large_size, kFullTtl, false);
    pending_ += 2;
  }
  return step;
}

void LossSample::OnOutcome(bool large, const EchoOutcome& outcome) {
  --pending_;
  const bool lost = outcome.kind != EchoOutcomeKind::kReply;
  if (large) {
    ++large_sent_;
    large_lost_ += lost ? 1 : 0;
  } else {
    ++small_sent_;
    small_lost_ += lost ? 1 : 0;
  }
}

bool LossSample::SizeDependent() const {
  return large_sent_ > 0 && large_lost_ >= small_lost_ + kLossMargin &&
         large_lost_ >= 2 * small_lost_;
}

std::uint32_t LossSample::LargeLossPercent() const {
  return static_cast<std::uint32_t>(100 * large_lost_ / std::max(1, large_sent_));
}

std::uint32_t LossSample::SmallLossPercent() const {
  return static_cast<std::uint32_t>(100 * small_lost_ / std::max(1, small_sent_));
}

}  // namespace quarnel::path
