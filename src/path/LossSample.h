// Large and small echoes sent together, to tell loss that depends on size
// from plain loss on the path.
#pragma once

#include <cstdint>

#include "path/PlanStep.h"

namespace quarnel::path {

class LossSample {
 public:
  explicit LossSample(AddressFamily family)
      : small_(EchoHeaderBytes(family) + static_cast<std::uint32_t>(kSmallPayload)) {}

  // The sample's echoes: small ones in one batch, large ones of `large_size`.
  Step Start(std::uint32_t large_size);
  void OnOutcome(bool large, const EchoOutcome& outcome);

  bool Pending() const { return pending_ > 0; }
  // Whether large echoes were lost far more often than small ones.
  bool SizeDependent() const;
  std::uint32_t LargeLossPercent() const;
  std::uint32_t SmallLossPercent() const;

 private:
  std::uint32_t small_;
  int large_sent_ = 0, large_lost_ = 0, small_sent_ = 0, small_lost_ = 0;
  int pending_ = 0;
};

// The chance that, of the echoes lost, `large_lost` or more are large ones
// if loss does not depend on size (Fisher's exact test, one-sided).
double LargeLossChance(int large_sent, int large_lost, int small_sent, int small_lost);

}  // namespace quarnel::path
