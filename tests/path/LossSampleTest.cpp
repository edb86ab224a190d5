// When a sample of large and small echoes says that loss grows with size,
// when it asks for another round, and when it bears out a black hole.
#include <gtest/gtest.h>

#include "path/LossSample.h"

namespace quarnel::path {
namespace {

struct Round {
  int large_lost;
  int small_lost;
};

struct SampleCase {
  const char* name;
  bool known_to_pass;  // the sampled size passed before
  std::vector<Round> rounds;
  bool size_dependent;
  bool wants_more;
};

// Feeds `rounds` of kLossSample large and small echoes, starting the next
// round only where the sample asked for it.
LossSample Sampled(const SampleCase& c) {
  LossSample sample(AddressFamily::kIPv4);
  Step step = sample.Start(1400, c.known_to_pass);
  for (std::size_t r = 0; r < c.rounds.size(); ++r) {
    if (r > 0) {
      EXPECT_TRUE(sample.WantsMore()) << c.name << ": round " << r;
      step = sample.More();
    }
    EXPECT_EQ(step.probes.size(), 2u * kLossSample) << c.name;
    for (int i = 0; i < kLossSample; ++i) {
      EchoOutcome large;
      large.kind = i < c.rounds[r].large_lost ? EchoOutcomeKind::kTimeout : EchoOutcomeKind::kReply;
      sample.OnOutcome(true, large);
      EchoOutcome small;
      small.kind = i < c.rounds[r].small_lost ? EchoOutcomeKind::kTimeout : EchoOutcomeKind::kReply;
      sample.OnOutcome(false, small);
    }
  }
  EXPECT_FALSE(sample.Pending()) << c.name;
  return sample;
}

TEST(LossSample, SaysSizeDependentOnlyOnStrongEvidenceAndAsksAgainWhenItLeans) {
  const SampleCase cases[] = {
      // Three in four large ones lost, none small: sure at once.
      {"lopsided", true, {{12, 0}}, true, false},
      // Ten in sixteen could be chance (about 1 in 8,000): another round.
      {"leaning", true, {{10, 0}}, false, true},
      {"leaning then sure", true, {{10, 0}, {11, 0}}, true, false},
      // Plain loss, as much of each kind: nothing to look at again.
      {"plain loss", true, {{5, 5}}, false, false},
      {"more small lost", true, {{2, 6}}, false, false},
      // Three rounds at most, even when each leans.
      {"still leaning", true, {{6, 1}, {6, 1}, {6, 1}}, false, false},
      // A size that never passed and loses every large echo again is too
      // big, not lossy: a black hole, with nothing more to ask.
      {"never passes", false, {{16, 0}}, false, false},
      // One that passed before and now loses them all is lossy.
      {"passed before", true, {{16, 0}}, true, false},
      // One that never passed, yet passes in the sample: lossy.
      {"passes now", false, {{13, 0}}, true, false},
  };
  for (const SampleCase& c : cases) {
    const LossSample sample = Sampled(c);
    EXPECT_EQ(sample.SizeDependent(), c.size_dependent) << c.name;
    EXPECT_EQ(sample.WantsMore(), c.wants_more) << c.name;
    EXPECT_EQ(sample.LargeSize(), 1400u) << c.name;
  }
}

TEST(LossSample, SharesCountEveryRound) {
  const LossSample sample = Sampled({"two rounds", true, {{10, 0}, {14, 2}}, true, false});
  EXPECT_EQ(sample.LargeSent(), 32);
  EXPECT_EQ(sample.LargeLost(), 24);
  EXPECT_EQ(sample.LargeLossPercent(), 75u);
  EXPECT_EQ(sample.SmallLossPercent(), 6u);
}

}  // namespace
}  // namespace quarnel::path
