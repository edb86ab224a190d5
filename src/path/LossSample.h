// Large and small echoes sent together, to tell loss that depends on size
// from plain loss on the path. A sample that leans towards size but is not
// yet sure is taken again, a few times at most: one round of 16 misses
// three in four losses of a link that drops a large echo one way in two.
#pragma once

#include <cstdint>

#include "path/PlanStep.h"

namespace quarnel::path {

class LossSample {
 public:
  explicit LossSample(AddressFamily family)
      : small_(EchoHeaderBytes(family) + static_cast<std::uint32_t>(kSmallPayload)) {}

  // The sample's echoes: small ones in one batch, large ones of `large_size`.
  // `known_to_pass`: that size passed before. A size that never passed and
  // loses every large echo of the sample too is too big, not lossy.
  Step Start(std::uint32_t large_size, bool known_to_pass);
  // Another round of the same, while WantsMore().
  Step More();
  void OnOutcome(bool large, const EchoOutcome& outcome);

  bool Pending() const { return pending_ > 0; }
  // All answers are in, the large echoes were lost more often than the
  // small ones, yet not so lopsidedly that it is sure: worth another round.
  bool WantsMore() const;
  // Whether large echoes were lost far more often than small ones.
  bool SizeDependent() const;
  std::uint32_t LargeSize() const { return large_size_; }
  int LargeSent() const { return large_sent_; }
  int LargeLost() const { return large_lost_; }
  std::uint32_t LargeLossPercent() const;
  std::uint32_t SmallLossPercent() const;

 private:
  bool LargeLostMore() const;
  double ChanceOfPlainLoss() const;
  bool EverPassed() const { return known_to_pass_ || large_lost_ < large_sent_; }

  std::uint32_t small_;
  std::uint32_t large_size_ = 0;
  bool known_to_pass_ = false;
  int large_sent_ = 0, large_lost_ = 0, small_sent_ = 0, small_lost_ = 0;
  int pending_ = 0;
  int rounds_ = 0;
};

// The chance that, of the echoes lost, `large_lost` or more are large ones
// if loss does not depend on size (Fisher's exact test, one-sided).
double LargeLossChance(int large_sent, int large_lost, int small_sent, int small_lost);

}  // namespace quarnel::path
