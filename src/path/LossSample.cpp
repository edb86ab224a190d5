#include "path/LossSample.h"

#include <algorithm>
#include <cmath>

namespace quarnel::path {

Step LossSample::Start(std::uint32_t large_size, bool known_to_pass) {
  large_size_ = large_size;
  known_to_pass_ = known_to_pass;
  return More();
}

Step LossSample::More() {
  ++rounds_;
  const std::uint32_t large_size = large_size_;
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

double LargeLossChance(int large_sent, int large_lost, int small_sent, int small_lost) {
  // Of all the echoes lost, how likely at least `large_lost` are large ones
  // when the losses fell on large and small alike: the hypergeometric tail.
  const int total = large_sent + small_sent;
  const int lost = large_lost + small_lost;
  auto log_choose = [](int n, int k) {
    return std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0);
  };
  const double all = log_choose(total, lost);
  double chance = 0;
  for (int k = large_lost; k <= std::min(lost, large_sent); ++k) {
    if (lost - k > small_sent)
      continue;
    chance += std::exp(log_choose(large_sent, k) + log_choose(small_sent, lost - k) - all);
  }
  return chance;
}

bool LossSample::LargeLostMore() const {
  return large_sent_ > 0 && large_lost_ * small_sent_ > small_lost_ * large_sent_;
}

// The chance that plain loss made this sample; 1 when it does not even lean
// towards size, or rests on a size that never passed.
double LossSample::ChanceOfPlainLoss() const {
  if (!LargeLostMore() || !EverPassed())
    return 1;
  return LargeLossChance(large_sent_, large_lost_, small_sent_, small_lost_);
}

bool LossSample::SizeDependent() const {
  return ChanceOfPlainLoss() < kFalseSizeLoss;
}

bool LossSample::WantsMore() const {
  if (Pending() || rounds_ >= kLossSampleRounds)
    return false;
  const double chance = ChanceOfPlainLoss();
  return chance >= kFalseSizeLoss && chance < kLeaningSizeLoss;
}

std::uint32_t LossSample::LargeLossPercent() const {
  return static_cast<std::uint32_t>(100 * large_lost_ / std::max(1, large_sent_));
}

std::uint32_t LossSample::SmallLossPercent() const {
  return static_cast<std::uint32_t>(100 * small_lost_ / std::max(1, small_sent_));
}

}  // namespace quarnel::path
