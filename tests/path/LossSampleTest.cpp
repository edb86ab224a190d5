// When a sample of paired large and small echoes says that loss grows with
// size, when it asks for another round, and when it bears out a black hole;
// and that no order of sending can lean it.
#include <gtest/gtest.h>

#include "path/LossSample.h"

namespace quarnel::path {
namespace {

// One round's kLossSample pairs: so many lost their large echo alone, their
// small one alone, or both; the rest lost neither.
struct Round {
  int large_alone;
  int small_alone;
  int both = 0;
};

struct SampleCase {
  const char* name;
  bool known_to_pass;  // the sampled size passed before
  std::vector<Round> rounds;
  bool size_dependent;
  bool wants_more;
};

EchoOutcome Outcome(bool lost) {
  EchoOutcome outcome;
  outcome.kind = lost ? EchoOutcomeKind::kTimeout : EchoOutcomeKind::kReply;
  return outcome;
}

// Feeds `rounds`, starting the next round only where the sample asked for it.
LossSample Sampled(const SampleCase& c) {
  LossSample sample(AddressFamily::kIPv4, 7);
  Step step = sample.Start(1400, c.known_to_pass);
  for (std::size_t r = 0; r < c.rounds.size(); ++r) {
    if (r > 0) {
      EXPECT_TRUE(sample.WantsMore()) << c.name << ": round " << r;
      step = sample.More();
    }
    EXPECT_EQ(step.probes.size(), 2u * kLossSample) << c.name;
    // The pairs in the order of the step, each lost as the round says.
    int pair = 0;
    for (std::size_t i = 0; i + 1 < step.probes.size(); i += 2, ++pair) {
      const Round& round = c.rounds[r];
      const bool large_lost =
          pair < round.large_alone || (pair >= round.large_alone + round.small_alone &&
                                       pair < round.large_alone + round.small_alone + round.both);
      const bool small_lost =
          pair >= round.large_alone && pair < round.large_alone + round.small_alone + round.both;
      for (std::size_t k = i; k < i + 2; ++k) {
        const bool large = step.probes[k].packet_size == 1400;
        sample.OnOutcome(step.probes[k].tag, Outcome(large ? large_lost : small_lost));
      }
    }
  }
  EXPECT_FALSE(sample.Pending()) << c.name;
  return sample;
}

TEST(LossSample, SaysSizeDependentOnlyOnStrongEvidenceAndAsksAgainWhenItLeans) {
  const SampleCase cases[] = {
      // 14 pairs of 16 lost the large echo alone: sure at once (1 in 16,000).
      {"lopsided", true, {{14, 0}}, true, false},
      // Ten could be chance (1 in 1,000): another round.
      {"leaning", true, {{10, 0}}, false, true},
      {"leaning then sure", true, {{10, 0}, {11, 0}}, true, false},
      // Plain loss, as much of each kind: nothing to look at again.
      {"plain loss", true, {{3, 3, 2}}, false, false},
      {"more small lost", true, {{1, 5, 1}}, false, false},
      // A host's limit on its replies takes both echoes of most pairs: that
      // tells nothing of size.
      {"limited host", true, {{1, 0, 14}}, false, false},
      // Three rounds at most, even when each leans.
      {"still leaning", true, {{7, 1}, {7, 1}, {7, 1}}, false, false},
      // A size that never passed and loses every large echo again is too
      // big, not lossy: a black hole, with nothing more to ask.
      {"never passes", false, {{16, 0}}, false, false},
      // One that passed before and now loses them all is lossy.
      {"passed before", true, {{16, 0}}, true, false},
      // One that never passed, yet passes in the sample: lossy.
      {"passes now", false, {{14, 0}}, true, false},
  };
  for (const SampleCase& c : cases) {
    const LossSample sample = Sampled(c);
    EXPECT_EQ(sample.SizeDependent(), c.size_dependent) << c.name;
    EXPECT_EQ(sample.WantsMore(), c.wants_more) << c.name;
    EXPECT_EQ(sample.LargeSize(), 1400u) << c.name;
  }
}

TEST(LossSample, SharesCountEveryRound) {
  const LossSample sample = Sampled({"two rounds", true, {{10, 0}, {12, 0, 2}}, true, false});
  EXPECT_EQ(sample.LargeSent(), 32);
  EXPECT_EQ(sample.LargeLost(), 24);
  EXPECT_EQ(sample.LargeLossPercent(), 75u);
  EXPECT_EQ(sample.SmallLossPercent(), 6u);
  EXPECT_EQ(sample.LargeAloneLost(), 22);
  EXPECT_EQ(sample.SmallAloneLost(), 0);
}

TEST(LossSample, EachPairGoesBackToBackInAnOrderDrawnAtRandom) {
  LossSample sample(AddressFamily::kIPv4, 11);
  const Step step = sample.Start(1400, true);
  int large_first = 0;
  for (std::size_t i = 0; i + 1 < step.probes.size(); i += 2) {
    const ProbeWant& first = step.probes[i];
    const ProbeWant& second = step.probes[i + 1];
    EXPECT_FALSE(first.with_previous);
    EXPECT_TRUE(second.with_previous);
    EXPECT_NE(first.packet_size, second.packet_size);
    // Only the small echoes join the batch that judges silences.
    EXPECT_EQ(first.in_batch, first.packet_size != 1400);
    large_first += first.packet_size == 1400 ? 1 : 0;
  }
  // Neither order always: one in 2^15 seeds would fail this.
  EXPECT_GT(large_first, 0);
  EXPECT_LT(large_first, kLossSample);
}

TEST(LossSample, TheSignTestsTailIsExact) {
  EXPECT_DOUBLE_EQ(LargeAloneChance(0, 0), 1.0);
  EXPECT_DOUBLE_EQ(LargeAloneChance(3, 3), 1.0 / 8);
  EXPECT_NEAR(LargeAloneChance(9, 10), 11.0 / 1024, 1e-12);
  EXPECT_NEAR(LargeAloneChance(20, 20), 1.0 / (1 << 20), 1e-15);
}

}  // namespace
}  // namespace quarnel::path
