// Large and small echoes sent in pairs, to tell loss that depends on size
// from plain loss on the path. The two echoes of a pair go out back to back
// in an order drawn at random, and are compared with each other: a host
// that answers only so many echoes a second, or a queue that drops the
// later of two packets, then falls on large and small alike, whatever the
// order of sending. A sample that leans towards size but is not yet sure is
// taken again, a few times at most: one round of 16 misses three in four
// losses of a link that drops a large echo one way in two.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "path/PlanStep.h"

namespace quarnel::path {

class LossSample {
 public:
  // `order_seed` seeds the order within each pair.
  LossSample(AddressFamily family, std::uint32_t order_seed)
      : small_(EchoHeaderBytes(family) + static_cast<std::uint32_t>(kSmallPayload)),
        order_(order_seed) {}

  // The sample's pairs: small echoes in one batch, large ones of
  // `large_size`. `known_to_pass`: that size passed before. A size that
  // never passed and loses every large echo of the sample too is too big,
  // not lossy.
  Step Start(std::uint32_t large_size, bool known_to_pass);
  // Another round of the same, while WantsMore().
  Step More();
  // One of its echoes finished; `tag` is the one its step gave it.
  void OnOutcome(std::uint32_t tag, const EchoOutcome& outcome);

  bool Pending() const { return pending_ > 0; }
  // All answers are in, more pairs lost their large echo alone than their
  // small one alone, yet not so lopsidedly that it is sure: worth another
  // round.
  bool WantsMore() const;
  // Whether large echoes were lost far more often than small ones.
  bool SizeDependent() const;
  std::uint32_t LargeSize() const { return large_size_; }
  int LargeSent() const { return large_sent_; }
  int LargeLost() const { return large_lost_; }
  std::uint32_t LargeLossPercent() const;
  std::uint32_t SmallLossPercent() const;
  // The pairs that lost their large echo alone, and their small one alone.
  int LargeAloneLost() const;
  int SmallAloneLost() const;

 private:
  struct Pair {
    int done = 0;
    bool large_lost = false;
    bool small_lost = false;
  };
  double ChanceOfPlainLoss() const;
  bool EverPassed() const { return known_to_pass_ || large_lost_ < large_sent_; }

  std::uint32_t small_;
  std::mt19937 order_;
  std::uint32_t large_size_ = 0;
  bool known_to_pass_ = false;
  std::vector<Pair> pairs_;
  int large_sent_ = 0, large_lost_ = 0, small_sent_ = 0, small_lost_ = 0;
  int pending_ = 0;
  int rounds_ = 0;
};

// The chance that, of `discordant` pairs that lost one echo of two, at least
// `large_alone` lost the large one, if loss does not depend on size (the
// exact sign test, one-sided).
double LargeAloneChance(int large_alone, int discordant);

}  // namespace quarnel::path
