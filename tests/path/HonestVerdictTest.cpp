// Verdicts that the answers must really bear out, on paths built to mislead:
// a host that answers a few echoes a second, packets balanced over two ways,
// a link that changes under the run, a host that answers only small echoes,
// routers that report no MTU or send no "time exceeded". Each over many
// seeds: a run may end unconfirmed, never with a wrong MTU or hop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModelEngine.h"
#include "ModelShapes.h"
#include "path/PathDiagnosis.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using path::HopRole;
using path::PathReport;
using path::Verdict;
using path::VerdictKind;

path::DiagnosisRequest RequestFor(const ModelPathShape& shape, std::uint32_t seed) {
  path::DiagnosisRequest request;
  request.host = "host.example.net";
  request.address = shape.destination;
  request.order_seed = seed;
  return request;
}

PathReport Diagnose(const ModelPathShape& shape, std::uint32_t seed = 1) {
  ModelEngine engine(shape, seed);
  return path::RunDiagnosis(engine, RequestFor(shape, seed));
}

std::string Describe(const PathReport& report) {
  const Verdict& v = report.verdict;
  std::string text = "verdict " + std::to_string(static_cast<int>(v.kind)) + ", mtu " +
                     std::to_string(v.mtu) + (v.confirmed ? " confirmed" : " unconfirmed") +
                     ", previous " + std::to_string(v.previous_mtu) + ", " +
                     std::to_string(report.probes_sent) + " probes, " +
                     std::to_string(report.duration.count() / 1000) + " ms";
  if (v.narrowing)
    text += ", narrowing ttl " + std::to_string(v.narrowing->ttl) + " mtu " +
            std::to_string(v.narrowing->mtu);
  if (v.narrower_way)
    text += ", other way ttl " + std::to_string(v.narrower_way->ttl) + " mtu " +
            std::to_string(v.narrower_way->mtu);
  return text;
}

// A verdict with an MTU that is not the path's, or a size said to be
// confirmed that is not: what must never happen.
bool Wrong(const Verdict& verdict, std::uint32_t mtu) {
  if (verdict.mtu == 0)
    return false;
  if (verdict.mtu > mtu)
    return true;
  return verdict.mtu < mtu && verdict.confirmed;
}

// --- a host that answers a few echoes a second -----------------------------

struct LimitCase {
  const char* name;
  ModelPathShape shape;
  VerdictKind kind;  // what a run that concludes says
  std::uint32_t mtu;
};

std::vector<LimitCase> LimitedPaths() {
  ModelPathShape lossy = NarrowAt(1, 1400);
  lossy.routers[0].loss_percent = 5;
  return {{"reported at hop 2", NarrowAt(1, 1400), VerdictKind::kPathMtu, 1400},
          {"black hole at hop 2", NarrowAt(1, 1400, false), VerdictKind::kBlackHole, 1400},
          {"plain loss", lossy, VerdictKind::kPathMtu, 1400}};
}

TEST(HonestVerdict, AHostThatAnswersAFewEchoesASecondNeverDrawsAWrongMtu) {
  // nftables' "limit rate over N/second burst B packets" on the host's
  // echo requests, for N of 1, 2, 5 and 10, with a burst of N and of 1.
  int runs = 0, concluded = 0, black_holes_named = 0, black_hole_runs = 0;
  for (const int rate : {1, 2, 5, 10}) {
    for (const int burst : {rate, 1}) {
      for (const LimitCase& c : LimitedPaths()) {
        for (std::uint32_t seed = 1; seed <= 12; ++seed) {
          ModelPathShape shape = c.shape;
          shape.reply_limit = ErrorLimit{std::chrono::milliseconds(1000 / rate), burst};
          const PathReport report = Diagnose(shape, seed);
          const Verdict& v = report.verdict;
          SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(rate) + "/s burst " +
                       std::to_string(burst) + ", seed " + std::to_string(seed) + ": " +
                       Describe(report));
          ++runs;
          EXPECT_FALSE(Wrong(v, c.mtu));
          // Nothing below the smallest MTU that every IPv4 host takes is
          // said on evidence that a limit on replies could have made.
          EXPECT_TRUE(v.mtu == 0 || v.mtu >= 576);
          EXPECT_LE(report.duration, 26s);
          if (c.kind == VerdictKind::kBlackHole) {
            ++black_hole_runs;
            EXPECT_NE(v.kind, VerdictKind::kPathMtu);
            black_holes_named += v.kind == VerdictKind::kBlackHole && v.mtu == 1400 ? 1 : 0;
          } else {
            EXPECT_NE(v.kind, VerdictKind::kBlackHole);
            EXPECT_NE(v.kind, VerdictKind::kSizeDependentLoss);
          }
          concluded += v.mtu == c.mtu ? 1 : 0;
        }
      }
    }
  }
  // No black hole is lost behind the limit: most runs name it, the rest
  // end unconfirmed.
  EXPECT_GE(black_holes_named * 10, black_hole_runs * 8);
  EXPECT_GE(concluded * 10, runs * 8);
}

TEST(HonestVerdict, APathNarrowerThanEveryHostTakesIsSaidOnlyOnOverwhelmingSilence) {
  // A real black hole at 552 bytes is still found, on silences that plain
  // loss would make less than once in a million runs; behind a host that
  // answers two echoes a second too, or the run says it could not confirm.
  for (const int rate : {0, 2}) {
    ModelPathShape shape = NarrowAt(1, 552, false);
    if (rate != 0)
      shape.reply_limit = ErrorLimit{std::chrono::milliseconds(1000 / rate), rate};
    const PathReport report = Diagnose(shape);
    const Verdict& v = report.verdict;
    SCOPED_TRACE(std::to_string(rate) + "/s: " + Describe(report));
    EXPECT_FALSE(Wrong(v, 552));
    if (v.confirmed) {
      EXPECT_EQ(v.kind, VerdictKind::kBlackHole);
      int silences = 0;
      for (const path::ProbeRecord& probe : report.probes)
        silences += probe.packet_size == 553 && probe.outcome == EchoOutcomeKind::kTimeout;
      EXPECT_GE(silences, 10);
    }
    if (rate == 0) {
      EXPECT_TRUE(v.confirmed);
    }
  }
}

// --- several ways at once --------------------------------------------------

// Hop 2 balances packet by packet over two routers: 10.0.0.2, whose link
// carries 1500, and 10.0.0.22, whose link carries 1400 and says so.
ModelPathShape TwoWays(bool narrow_way_reports = true) {
  ModelPathShape shape = ThreeRouters();
  ModelRouter narrow = shape.routers[1];
  narrow.address = V4(22);
  narrow.mtu_out = 1400;
  narrow.reports_too_big = narrow_way_reports;
  shape.routers[1].other_way.push_back(narrow);
  return shape;
}

TEST(HonestVerdict, PacketsBalancedOverTwoWaysGiveTheNarrowerWayAndItsRouter) {
  int found = 0;
  for (std::uint32_t seed = 1; seed <= 100; ++seed) {
    const PathReport report = Diagnose(TwoWays(), seed);
    const Verdict& v = report.verdict;
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + Describe(report));
    EXPECT_EQ(v.kind, VerdictKind::kPathMtu);
    EXPECT_EQ(v.mtu, 1400u);
    EXPECT_EQ(v.previous_mtu, 0u);
    ASSERT_TRUE(v.narrower_way.has_value());
    EXPECT_EQ(v.narrower_way->address, V4(22));
    EXPECT_EQ(v.narrower_way->mtu, 1400u);
    // Its hop, where the run found it (a probe with TTL 2 meets it one
    // time in two): never another.
    EXPECT_TRUE(v.narrower_way->ttl == 2 || v.narrower_way->ttl == 0);
    found += v.narrower_way->ttl == 2 ? 1 : 0;
  }
  EXPECT_GE(found, 98);
}

TEST(HonestVerdict, TwoRoutersReportingOnOneSizeAreTwoWaysAndTheNarrowerSetsTheMtu) {
  // Both ways narrow and say so: 1450 on one, 1400 on the other.
  ModelPathShape shape = TwoWays();
  shape.routers[1].mtu_out = 1450;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    const PathReport report = Diagnose(shape, seed);
    const Verdict& v = report.verdict;
    SCOPED_TRACE("seed " + std::to_string(seed) + ": " + Describe(report));
    EXPECT_EQ(v.kind, VerdictKind::kPathMtu);
    EXPECT_EQ(v.mtu, 1400u);
    ASSERT_TRUE(v.narrower_way.has_value());
    EXPECT_EQ(v.narrower_way->address, V4(22));
    EXPECT_EQ(v.narrower_way->mtu, 1400u);
  }
}

// --- evidence of one time ----------------------------------------------------

// 50 ms round trip; hop 3's link into the host carries 1400 and says
// nothing, until it is raised to 1500 at some moment of the run: before
// the silence is in, while the silence is sampled, while its hop is looked
// for. A black hole is said only where every probe left before the change.
TEST(HonestVerdict, ALinkRaisedDuringTheRunIsNoBlackHole) {
  ModelPathShape before = NarrowAt(2, 1400, false);
  for (ModelRouter& router : before.routers)
    router.delay = 6250us;
  before.last_delay = 6250us;
  ModelPathShape after = before;
  after.routers[2].mtu_out = 1500;
  int raised_in_time = 0;
  for (int at = 100; at <= 1000; at += 25) {
    ModelEngine engine(before, static_cast<std::uint32_t>(at));
    const auto change = std::chrono::milliseconds(at);
    engine.ChangeShapeAt(engine.Now() + change, after);
    const PathReport report =
        path::RunDiagnosis(engine, RequestFor(before, static_cast<std::uint32_t>(at)));
    const Verdict& v = report.verdict;
    SCOPED_TRACE("raised at " + std::to_string(at) + " ms: " + Describe(report));
    const bool all_before = report.probes.back().sent_at < change;
    if (v.kind == VerdictKind::kBlackHole) {
      EXPECT_TRUE(all_before);
      EXPECT_EQ(v.mtu, 1400u);
      continue;
    }
    ++raised_in_time;
    EXPECT_TRUE(v.mtu == 1500 || (v.mtu <= 1400 && !v.confirmed));
    if (v.kind == VerdictKind::kPathChanged && v.mtu == 1500) {
      EXPECT_EQ(v.previous_mtu, 1400u);
    }
  }
  EXPECT_GT(raised_in_time, 10);
}

// --- where the silence is ---------------------------------------------------

TEST(HonestVerdict, AHostThatAnswersOnlySmallEchoesIsNoRoutersBlackHole) {
  // Every link carries 1500; the host drops echoes above 1000 bytes.
  ModelPathShape shape = ThreeRouters();
  shape.destination_mtu = 1000;
  const PathReport report = Diagnose(shape);
  const Verdict& v = report.verdict;
  SCOPED_TRACE(Describe(report));
  EXPECT_EQ(v.kind, VerdictKind::kBlackHole);
  EXPECT_TRUE(v.beyond_last_router);
  EXPECT_EQ(v.largest_passing, 1000u);
  // The last router that answered large probes is where the silence starts
  // after, not the one that drops them.
  ASSERT_TRUE(v.narrowing.has_value());
  EXPECT_EQ(v.narrowing->ttl, 3);
  EXPECT_EQ(v.vanish_from_ttl, 4);
}

TEST(HonestVerdict, ARouterThatReportsMtuZeroIsNamed) {
  ModelPathShape shape = NarrowAt(1, 1400);
  shape.routers[1].reported_mtu = 0;
  for (const ModelPathShape& s : {shape, OverIPv6(shape)}) {
    const PathReport report = Diagnose(s);
    const Verdict& v = report.verdict;
    SCOPED_TRACE(Describe(report));
    EXPECT_EQ(v.kind, VerdictKind::kPathMtu);
    EXPECT_EQ(v.mtu, 1400u);
    EXPECT_TRUE(v.confirmed);
    ASSERT_TRUE(v.narrowing.has_value());
    EXPECT_EQ(v.narrowing->ttl, 2);
    EXPECT_EQ(v.narrowing->address, s.routers[1].address);
    EXPECT_EQ(v.narrowing->mtu, 1400u);
    EXPECT_TRUE(v.narrowing->mtu_unreported);
  }
}

TEST(HonestVerdict, ReportsFromRoutersThatSendNoTimeExceededArePlacedByTheirProbesTtls) {
  for (const std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
    ModelPathShape shape = NarrowAt(at, 1400);
    for (ModelRouter& router : shape.routers)
      router.answers_time_exceeded = false;
    const PathReport report = Diagnose(shape);
    const Verdict& v = report.verdict;
    SCOPED_TRACE("router " + std::to_string(at) + ": " + Describe(report));
    EXPECT_EQ(v.kind, VerdictKind::kPathMtu);
    EXPECT_EQ(v.mtu, 1400u);
    ASSERT_TRUE(v.narrowing.has_value());
    EXPECT_EQ(v.narrowing->ttl, at + 1);
    EXPECT_EQ(v.narrowing->address, shape.routers[at].address);
  }
}

}  // namespace
}  // namespace quarnel::testing
