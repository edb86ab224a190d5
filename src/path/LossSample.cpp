#include "path/LossSample.h"

#include <algorithm>
#include <cmath>

namespace quarnel::path {

Step LossSample::Start(std::uint32_t large_size, bool known_to_pass) {
  large_size_ = large_size;
  known_to_pass_ = known_to_pass;
  return More();
}

// A pair's two echoes carry its number, twice over and one more for the
// large one, so that no tag is zero.
Step LossSample::More() {
  ++rounds_;
  Step step;
  step.phase = Phase::kConfirming;
  for (int i = 0; i < kLossSample; ++i) {
    const auto pair = static_cast<std::uint32_t>(pairs_.size() + 1);
    pairs_.emplace_back();
    const bool large_first = (order_() & 1u) != 0;
    for (int k = 0; k < 2; ++k) {
      const bool large = (k == 0) == large_first;
      // Small echoes join the batch; the second of the pair goes right
      // behind the first.
      if (large)
        step.probes.push_back(
            ProbeWant{ProbePurpose::kConfirm, large_size_, kFullTtl, false, k == 1, 2 * pair + 1});
      else
        step.probes.push_back(
            ProbeWant{ProbePurpose::kControl, small_, kFullTtl, true, k == 1, 2 * pair});
    }
    pending_ += 2;
  }
  return step;
}

void LossSample::OnOutcome(std::uint32_t tag, const EchoOutcome& outcome) {
  const std::size_t pair = tag / 2;
  if (pair == 0 || pair > pairs_.size())
    return;
  --pending_;
  const bool large = (tag & 1u) != 0;
  const bool lost = outcome.kind != EchoOutcomeKind::kReply;
  Pair& p = pairs_[pair - 1];
  ++p.done;
  if (large) {
    ++large_sent_;
    large_lost_ += lost ? 1 : 0;
    p.large_lost = lost;
  } else {
    ++small_sent_;
    small_lost_ += lost ? 1 : 0;
    p.small_lost = lost;
  }
}

int LossSample::LargeAloneLost() const {
  return static_cast<int>(std::count_if(pairs_.begin(), pairs_.end(), [](const Pair& p) {
    return p.done == 2 && p.large_lost && !p.small_lost;
  }));
}

int LossSample::SmallAloneLost() const {
  return static_cast<int>(std::count_if(pairs_.begin(), pairs_.end(), [](const Pair& p) {
    return p.done == 2 && p.small_lost && !p.large_lost;
  }));
}

double LargeAloneChance(int large_alone, int discordant) {
  // Each pair that lost one echo lost the large one with chance 1/2 when
  // loss is blind to size: the binomial tail.
  double chance = 0;
  for (int k = std::max(0, large_alone); k <= discordant; ++k) {
    chance += std::exp(std::lgamma(discordant + 1.0) - std::lgamma(k + 1.0) -
                       std::lgamma(discordant - k + 1.0) - discordant * std::log(2.0));
  }
  return std::min(1.0, chance);
}

// The chance that plain loss made this sample; 1 when it does not even lean
// towards size, or rests on a size that never passed.
double LossSample::ChanceOfPlainLoss() const {
  const int large_alone = LargeAloneLost();
  const int small_alone = SmallAloneLost();
  if (large_alone <= small_alone || !EverPassed())
    return 1;
  return LargeAloneChance(large_alone, large_alone + small_alone);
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
  // Rounds down: 2 of 3 lost gives 66.
  return static_cast<std::uint32_t>(100 * large_lost_ / std::max(1, large_sent_));
}

std::uint32_t LossSample::SmallLossPercent() const {
  return static_cast<std::uint32_t>(100 * small_lost_ / std::max(1, small_sent_));
}

}  // namespace quarnel::path
