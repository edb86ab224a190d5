// The diagnosis against paths that mislead it: routers whose reports the
// echoes contradict, a destination that answers only a few echoes a second,
// heavy loss, long paths and a local link that changes under the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ModelEngine.h"
#include "ModelShapes.h"
#include "path/DiagnosisTuning.h"
#include "path/PathDiagnosis.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using path::PathReport;
using path::VerdictKind;

PathReport Diagnose(const ModelPathShape& shape, std::uint32_t seed = 1) {
  ModelEngine engine(shape, seed);
  path::DiagnosisRequest request;
  request.host = "host.example.net";
  request.address = shape.destination;
  request.order_seed = seed;
  return path::RunDiagnosis(engine, request);
}

struct WrongReportCase {
  const char* name;
  std::uint32_t link;      // what the router's next link really carries
  std::uint32_t reported;  // what its "fragmentation needed" says
};

TEST(HostilePath, EchoesOutweighAReportTheyContradict) {
  for (const WrongReportCase& c :
       {WrongReportCase{"tiny", 1000, 552}, WrongReportCase{"smallest", 1400, 68},
        WrongReportCase{"common", 1400, 1280}}) {
    ModelPathShape shape = NarrowAt(1, c.link);
    shape.routers[1].reported_mtu = c.reported;
    const PathReport report = Diagnose(shape);
    EXPECT_EQ(report.verdict.kind, VerdictKind::kPathMtu) << c.name;
    EXPECT_EQ(report.verdict.mtu, c.link) << c.name;
    EXPECT_TRUE(report.verdict.confirmed) << c.name;
    EXPECT_EQ(report.verdict.previous_mtu, 0u) << c.name;
    ASSERT_TRUE(report.verdict.disproved_report.has_value()) << c.name;
    const path::DisprovedReport& wrong = *report.verdict.disproved_report;
    EXPECT_EQ(wrong.hop.ttl, 2) << c.name;
    EXPECT_EQ(wrong.hop.address, V4(2)) << c.name;
    EXPECT_EQ(wrong.reported_mtu, c.reported) << c.name;
    EXPECT_EQ(wrong.passing, c.link) << c.name;
    // The router that told the wrong MTU is not named as the narrowing.
    EXPECT_FALSE(report.verdict.narrowing.has_value()) << c.name;
  }
}

TEST(HostilePath, EchoesOutweighAWrongReportOverIPv6Too) {
  ModelPathShape shape = Routers6(3);
  shape.routers[1].mtu_out = 1400;
  shape.routers[1].reported_mtu = 1280;
  const PathReport report = Diagnose(shape);
  EXPECT_EQ(report.verdict.kind, VerdictKind::kPathMtu);
  EXPECT_EQ(report.verdict.mtu, 1400u);
  ASSERT_TRUE(report.verdict.disproved_report.has_value());
  EXPECT_EQ(report.verdict.disproved_report->hop.address, V6(2));
  EXPECT_EQ(report.verdict.disproved_report->reported_mtu, 1280u);
}

TEST(HostilePath, AnHonestReportIsNotCalledWrong) {
  const PathReport report = Diagnose(NarrowAt(1, 1400));
  EXPECT_FALSE(report.verdict.disproved_report.has_value());
  ASSERT_TRUE(report.verdict.narrowing.has_value());
}

TEST(HostilePath, ADestinationThatAnswersFiveEchoesASecondGetsAVerdictEveryRun) {
  struct Case {
    const char* name;
    ModelPathShape shape;
    VerdictKind kind;
    std::uint32_t mtu;
  };
  for (Case c : {Case{"reported", NarrowAt(2, 1400), VerdictKind::kPathMtu, 1400},
                 Case{"black hole", NarrowAt(1, 1400, false), VerdictKind::kBlackHole, 1400},
                 Case{"open", ThreeRouters(), VerdictKind::kPathMtu, 1500}}) {
    // nftables' "limit rate over 5/second burst 5 packets" drop. Three runs
    // back to back: the later ones start with the limit spent.
    c.shape.reply_limit = ErrorLimit{200ms, 5};
    ModelEngine engine(c.shape);
    path::DiagnosisRequest request;
    request.address = c.shape.destination;
    request.order_seed = 1;
    for (int run = 1; run <= 3; ++run) {
      const PathReport report = path::RunDiagnosis(engine, request);
      EXPECT_EQ(report.verdict.kind, c.kind) << c.name << ", run " << run;
      EXPECT_EQ(report.verdict.mtu, c.mtu) << c.name << ", run " << run;
      EXPECT_FALSE(report.verdict.out_of_budget) << c.name << ", run " << run;
      EXPECT_LT(report.duration, 20s) << c.name << ", run " << run;
      engine.AdvanceClock(10ms);
    }
    EXPECT_GT(engine.RepliesSuppressed(), 0) << c.name;
  }
}

// Heavy loss on every router's link, both ways: an answer may be "cannot
// conclude" or unconfirmed, never a wrong MTU nor a verdict that the path
// does not deserve.
struct HeavyLossCase {
  const char* name;
  int loss_percent;
  bool reports;  // the narrowing router reports (else it is a black hole)
  int runs;
  int at_least_right;
};

class HeavyLoss : public ::testing::TestWithParam<HeavyLossCase> {};

TEST_P(HeavyLoss, NeverGivesAWrongAnswer) {
  const HeavyLossCase& c = GetParam();
  int right = 0;
  for (int seed = 1; seed <= c.runs; ++seed) {
    ModelPathShape shape = NarrowAt(2, 1400, c.reports);
    shape.routers[0].loss_percent = c.loss_percent;
    const PathReport report = Diagnose(shape, static_cast<std::uint32_t>(seed));
    const VerdictKind kind = report.verdict.kind;
    const VerdictKind expected = c.reports ? VerdictKind::kPathMtu : VerdictKind::kBlackHole;
    const bool silent = kind == VerdictKind::kNoAnswer && report.verdict.mtu == 0;
    EXPECT_TRUE(silent || report.verdict.mtu == 1400 ||
                (!report.verdict.confirmed && report.verdict.mtu < 1400))
        << "seed " << seed << ": " << report.verdict.mtu;
    EXPECT_TRUE(silent || kind == expected || kind == VerdictKind::kPathMtu)
        << "seed " << seed << ": verdict " << static_cast<int>(kind);
    EXPECT_LT(report.duration, 30s) << "seed " << seed;
    if (kind == expected && report.verdict.mtu == 1400)
      ++right;
  }
  EXPECT_GE(right, c.at_least_right);
}

INSTANTIATE_TEST_SUITE_P(HostilePath, HeavyLoss,
                         ::testing::Values(HeavyLossCase{"ThirtyFive", 35, true, 1000, 900},
                                           HeavyLossCase{"Twenty", 20, true, 200, 190},
                                           HeavyLossCase{"ThirtyFiveBlackHole", 35, false, 200,
                                                         150}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostilePath, PlainLossIsNotTakenForSizeDependentLossEvenWhenHeavy) {
  int size_dependent = 0;
  for (std::uint32_t seed = 1; seed <= 1000; ++seed) {
    ModelPathShape shape = ThreeRouters();
    shape.routers[1].loss_percent = 35;
    if (Diagnose(shape, seed).verdict.kind == VerdictKind::kSizeDependentLoss)
      ++size_dependent;
  }
  EXPECT_EQ(size_dependent, 0);
}

TEST(HostilePath, EveryRunEndsWithinItsBudgetAndSaysSo) {
  // Three echoes in four lost, both ways, before a black hole: no bound
  // can be made sure of in time.
  int out_of_budget = 0;
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    ModelPathShape shape = NarrowAt(2, 1400, false);
    shape.routers[0].loss_percent = 60;
    const PathReport report = Diagnose(shape, seed);
    EXPECT_LE(report.duration, 26s) << "seed " << seed;
    EXPECT_LE(report.probes_sent, 700u) << "seed " << seed;
    if (!report.verdict.out_of_budget)
      continue;
    ++out_of_budget;
    EXPECT_FALSE(report.verdict.confirmed) << "seed " << seed;
    EXPECT_LE(report.verdict.mtu, 1400u) << "seed " << seed;
    EXPECT_NE(report.verdict.kind, VerdictKind::kBlackHole) << "seed " << seed;
  }
  EXPECT_GT(out_of_budget, 0);
}

TEST(HostilePath, TheFifteenHopPathIsNamedToHopTwelveInOneRoundTrip) {
  // 15 links of 1333 us each way: a 40 ms round trip.
  ModelPathShape shape = Routers(14, 1ms);
  for (ModelRouter& router : shape.routers)
    router.delay = 1333us;
  shape.last_delay = 1333us;
  shape.routers[11].mtu_out = 1400;
  const PathReport report = Diagnose(shape);
  EXPECT_EQ(report.verdict.kind, VerdictKind::kPathMtu);
  EXPECT_EQ(report.verdict.mtu, 1400u);
  ASSERT_TRUE(report.verdict.narrowing.has_value());
  EXPECT_EQ(report.verdict.narrowing->ttl, 12);
  EXPECT_LE(report.duration, 48ms);
}

TEST(HostilePath, FivePercentLossOnATenMillisecondPathCostsFewRoundTrips) {
  std::vector<std::chrono::microseconds> durations;
  for (std::uint32_t seed = 1; seed <= 31; ++seed) {
    ModelPathShape shape = Routers(3, 1ms);
    for (ModelRouter& router : shape.routers)
      router.delay = 1250us;
    shape.last_delay = 1250us;
    shape.routers[2].mtu_out = 1400;
    shape.routers[1].loss_percent = 5;
    const PathReport report = Diagnose(shape, seed);
    EXPECT_EQ(report.verdict.mtu, 1400u) << "seed " << seed;
    durations.push_back(report.duration);
  }
  std::nth_element(durations.begin(), durations.begin() + 15, durations.end());
  EXPECT_LE(durations[15], 60ms);
}

TEST(HostilePath, ALostEchoOfASizeNoRouterRefusedIsAskedAgainAtOnce) {
  // The first 1400-byte echo is lost: its second try needs no wait for a
  // router's limit on its reports, since no router refused that size. A
  // lost 1401-byte one, which the third router refuses, still waits.
  ModelPathShape shape = NarrowAt(2, 1400);
  shape.lose_first_echo_of = 1400;
  const PathReport answer = Diagnose(shape);
  EXPECT_EQ(answer.verdict.mtu, 1400u);
  EXPECT_TRUE(answer.verdict.confirmed);
  EXPECT_LT(answer.duration, 100ms);

  shape.lose_first_echo_of = 0;
  shape.routers[2].too_big_limit = ErrorLimit{1000ms, 1};
  const PathReport limited = Diagnose(shape);
  EXPECT_EQ(limited.verdict.mtu, 1400u);
  EXPECT_TRUE(limited.verdict.confirmed);
}

TEST(HostilePath, ALostAnswerFromTheReportingRouterIsAskedForAgainAtOnce) {
  // The third router reports 1400, but its first "time exceeded" is lost:
  // its TTL is asked again once an echo's wait has passed, not after the
  // quarter second that a router's slow answer may take.
  ModelPathShape shape = NarrowAt(2, 1400);
  shape.routers[2].loses_first_time_exceeded = true;
  const PathReport report = Diagnose(shape);
  EXPECT_EQ(report.verdict.mtu, 1400u);
  ASSERT_TRUE(report.verdict.narrowing.has_value());
  EXPECT_EQ(report.verdict.narrowing->ttl, 3);
  EXPECT_LT(report.duration, 100ms);
}

TEST(HostilePath, WhatThePathCarriedBeforeAChangeFollowsTheOrderProbesWereSent) {
  // The 1500-byte echo leaves; then this host's link shrinks to 1450 (a
  // tunnel comes up) and refuses the next sizes at once, before the first
  // echo's reply is back. Before, it carried 1500, not the small echoes.
  ModelPathShape before = ThreeRouters();
  ModelPathShape after = before;
  after.interface_mtu = 1450;
  for (ModelRouter& router : after.routers)
    router.mtu_out = 1450;
  ModelEngine engine(before);
  engine.ChangeShapeAfter(4, after);
  path::DiagnosisRequest request;
  request.address = before.destination;
  const PathReport report = path::RunDiagnosis(engine, request);
  EXPECT_EQ(report.verdict.kind, VerdictKind::kPathChanged);
  EXPECT_EQ(report.verdict.mtu, 1450u);
  EXPECT_EQ(report.verdict.previous_mtu, 1500u);
}

// 1480, 1450 and a reported 1400 on the way, and the second router drops
// half of what it forwards above 1000 bytes, both ways: three in four large
// echoes are lost, and three silences in a row are common.
ModelPathShape LosesMostLargeEchoes() {
  ModelPathShape shape = ThreeRouters();
  shape.routers[0].mtu_out = 1480;
  shape.routers[1].mtu_out = 1450;
  shape.routers[2].mtu_out = 1400;
  shape.routers[1].large_from = 1000;
  shape.routers[1].large_loss_percent = 50;
  return shape;
}

TEST(HostilePath, ALinkThatLosesMostLargeEchoesIsNoBlackHoleAndHidesNoMtu) {
  // Each run is right: the MTU that the last router names, with the loss
  // named, or (when the first round confirms it before any silence is in)
  // without. Before, one run in six called a black hole somewhere between
  // 1000 and 1400, and half gave the MTU as whatever size last passed.
  int named = 0;
  constexpr int kRuns = 400;
  for (std::uint32_t seed = 1; seed <= kRuns; ++seed) {
    const PathReport report = Diagnose(LosesMostLargeEchoes(), seed);
    const path::Verdict& verdict = report.verdict;
    ASSERT_TRUE(verdict.kind == VerdictKind::kSizeDependentLoss ||
                verdict.kind == VerdictKind::kPathMtu)
        << "seed " << seed << ": verdict " << static_cast<int>(verdict.kind) << ", mtu "
        << verdict.mtu;
    EXPECT_EQ(verdict.mtu, 1400u) << "seed " << seed;
    EXPECT_TRUE(verdict.confirmed) << "seed " << seed;
    EXPECT_LE(report.probes.size(), path::kProbeBudget) << "seed " << seed;
    EXPECT_LT(report.duration, 15s) << "seed " << seed;
    if (verdict.kind != VerdictKind::kSizeDependentLoss)
      continue;
    ++named;
    EXPECT_EQ(verdict.large_loss_size, 1400u) << "seed " << seed;
    EXPECT_GE(verdict.large_loss_percent, 40u) << "seed " << seed;
    EXPECT_EQ(verdict.small_loss_percent, 0u) << "seed " << seed;
  }
  EXPECT_GE(named, kRuns * 8 / 10);
}

TEST(HostilePath, ALinkThatLosesMostOfEveryEchoAboveTheSmallOnesEndsWithItsFigures) {
  // Nine echoes in ten above 84 bytes are lost: no size above the small
  // ones may pass before a black hole is suspected, and a hole crossed
  // meanwhile turns the run to the lossy search. Whatever it then says,
  // size-dependent loss comes with the sample it rests on (under the
  // sanitizers, a read of a sample never taken shows here).
  for (std::uint32_t seed = 1; seed <= 200; ++seed) {
    ModelPathShape shape = LosesMostLargeEchoes();
    shape.routers[1].large_from = 84;
    shape.routers[1].large_loss_percent = 70;
    const PathReport report = Diagnose(shape, seed);
    const path::Verdict& verdict = report.verdict;
    EXPECT_NE(verdict.kind, VerdictKind::kPending) << "seed " << seed;
    EXPECT_LE(report.probes.size(), path::kProbeBudget) << "seed " << seed;
    if (verdict.kind != VerdictKind::kSizeDependentLoss)
      continue;
    EXPECT_GT(verdict.large_loss_size, 84u) << "seed " << seed;
    EXPECT_GT(verdict.large_loss_percent, verdict.small_loss_percent) << "seed " << seed;
  }
}

TEST(HostilePath, ABlackHoleBehindALossyLinkIsStillOne) {
  // Large echoes are lost one in four up to 1300 bytes, and none above it
  // passes, without a word: the loss is named, and the MTU is 1300.
  int right = 0;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    ModelPathShape shape = ThreeRouters();
    shape.routers[1].large_from = 1000;
    shape.routers[1].large_loss_percent = 25;
    shape.routers[2].mtu_out = 1300;
    shape.routers[2].reports_too_big = false;
    const PathReport report = Diagnose(shape, seed);
    EXPECT_LE(report.verdict.mtu, 1300u) << "seed " << seed;
    EXPECT_NE(report.verdict.kind, VerdictKind::kPathChanged) << "seed " << seed;
    if (report.verdict.mtu == 1300)
      ++right;
  }
  EXPECT_GE(right, 36);
}

}  // namespace
}  // namespace quarnel::testing
