// The diagnosis against modelled paths: every verdict, and the paths a real
// network cannot make on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <cerrno>

#include "ModelEngine.h"
#include "ModelShapes.h"
#include "path/DiagnosisTuning.h"
#include "path/PathAdvice.h"
#include "path/PathDiagnosis.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using path::DiagnosisRequest;
using path::HopRole;
using path::PathReport;
using path::VerdictKind;

DiagnosisRequest RequestFor(const ModelPathShape& shape) {
  DiagnosisRequest request;
  request.host = "fileserver.example.net";
  request.address = shape.destination;
  request.order_seed = 1;
  return request;
}

// `shape` serves only to name the destination; what the probes meet is the engine's own shape,
// which a test may have set to change midway.
PathReport Diagnose(ModelEngine& engine, const ModelPathShape& shape) {
  return path::RunDiagnosis(engine, RequestFor(shape));
}

// Each call builds its own engine, so the clock, the limiters and the random generator start
// afresh and runs cannot influence one another.
PathReport Diagnose(const ModelPathShape& shape, std::uint32_t seed = 1) {
  ModelEngine engine(shape, seed);
  return Diagnose(engine, shape);
}

TEST(PathDiagnosis, AUsualNarrowingIsFoundAndConfirmedInOneRoundTrip) {
  const ModelPathShape shape = NarrowAt(2, 1400);
  ModelEngine engine(shape);
  const PathReport report = Diagnose(engine, shape);

  EXPECT_EQ(report.verdict.kind, VerdictKind::kPathMtu);
  EXPECT_EQ(report.verdict.mtu, 1400u);
  EXPECT_TRUE(report.verdict.confirmed);
  EXPECT_EQ(report.verdict.largest_passing, 1400u);
  EXPECT_EQ(report.verdict.smallest_failing, 1401u);
  ASSERT_TRUE(report.verdict.narrowing.has_value());
  EXPECT_EQ(report.verdict.narrowing->ttl, 3);
  EXPECT_EQ(report.verdict.narrowing->address, V4(3));
  EXPECT_EQ(report.verdict.narrowing->mtu, 1400u);
  // The usual MTUs and one byte more beside each went out with the first
  // echoes: one round trip to the destination, 16 ms, tells it all.
  EXPECT_LE(report.duration, 16ms);
  EXPECT_EQ(report.probes_lost, 0u);
  ASSERT_FALSE(report.hops.empty());
  EXPECT_EQ(report.hops.back().role, HopRole::kDestination);
  EXPECT_EQ(report.hops.back().ttl, 4);
  EXPECT_EQ(report.phase, path::Phase::kDone);
  // The interface's name and MTU come from one question about the route.
  EXPECT_EQ(report.interface_name, "eth0");
  EXPECT_EQ(report.interface_mtu, 1500u);
  EXPECT_EQ(engine.RouteQueries(), 1);
  // Its verdicts need no microseconds: no probe costs a transmit stamp.
  for (const EchoRequest& sent : engine.Wire())
    EXPECT_FALSE(sent.transmit_stamp);
}

// Each router can only be seen through sizes that get past the ones before it. A 1500-byte echo
// stops at hop 1, one of 1480 at hop 2 and one of 1450 at hop 3, so naming all three takes several
// sizes.
TEST(PathDiagnosis, SeveralNarrowingHopsAreEachNamedAndTheNarrowestWins) {
  ModelPathShape shape = ThreeRouters();
  shape.routers[0].mtu_out = 1480;
  shape.routers[1].mtu_out = 1450;
  shape.routers[2].mtu_out = 1400;
  const PathReport report = Diagnose(shape);

  EXPECT_EQ(report.verdict.kind, VerdictKind::kPathMtu);
  EXPECT_EQ(report.verdict.mtu, 1400u);
  ASSERT_TRUE(report.verdict.narrowing.has_value());
  EXPECT_EQ(report.verdict.narrowing->ttl, 3);
  std::vector<std::pair<int, std::uint32_t>> narrowing;
  for (const path::Hop& hop : report.hops) {
    if (hop.role == HopRole::kNarrowing)
      narrowing.emplace_back(hop.ttl, hop.mtu);
  }
  EXPECT_EQ(narrowing,
            (std::vector<std::pair<int, std::uint32_t>>{{1, 1480}, {2, 1450}, {3, 1400}}));
}

struct BlackHoleCase {
  const char* name;
  std::size_t router;  // the one that drops what does not fit, silently
  std::uint32_t mtu;
};

class BlackHole : public ::testing::TestWithParam<BlackHoleCase> {};

TEST_P(BlackHole, IsFoundWithItsHopAndTheSizeThatPasses) {
  const BlackHoleCase& c = GetParam();
  const PathReport report = Diagnose(NarrowAt(c.router, c.mtu, false));

  EXPECT_EQ(report.verdict.kind, VerdictKind::kBlackHole);
  EXPECT_EQ(report.verdict.mtu, c.mtu);
  EXPECT_TRUE(report.verdict.confirmed);
  ASSERT_TRUE(report.verdict.narrowing.has_value());
  EXPECT_EQ(report.verdict.narrowing->ttl, c.router + 1);
  EXPECT_EQ(report.verdict.narrowing->address, V4(static_cast<std::uint8_t>(c.router + 1)));
  EXPECT_EQ(report.verdict.narrowing->role, HopRole::kBlackHole);
  EXPECT_EQ(report.verdict.vanish_from_ttl, c.router + 2);
  EXPECT_LT(report.duration, 20s);
}

// LastRouter is the edge case: large echoes vanish from TTL 4, which is the destination itself, so
// no further router lies between the culprit and the end of the path.
INSTANTIATE_TEST_SUITE_P(PathDiagnosis, BlackHole,
                         ::testing::Values(BlackHoleCase{"FirstRouter", 0, 1492},
                                           BlackHoleCase{"MiddleRouter", 1, 1400},
                                           BlackHoleCase{"LastRouter", 2, 1280},
                                           BlackHoleCase{"Small", 1, 576}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PathDiagnosis, RateLimitedReportsStillGiveTheReportedMtu) {
  // One "fragmentation needed" a second, as an nftables limit makes it.
  ModelPathShape shape = NarrowAt(2, 1400);
  // With a burst of one, a group of oversized echoes arriving together draws a single report and
  // the rest meet silence. That silence must not turn the verdict into a black hole, and the last
  // expectation makes sure that the limiter really did swallow something.
  shape.routers[2].too_big_limit = ErrorLimit{1000ms, 1};
  ModelEngine engine(shape);
  const PathReport report = Diagnose(engine, shape);

  EXPECT_EQ(report.verdict.kind, VerdictKind::kPathMtu);
  EXPECT_EQ(report.verdict.mtu, 1400u);
  ASSERT_TRUE(report.verdict.narrowing.has_value());
  EXPECT_EQ(report.verdict.narrowing->ttl, 3);
  EXPECT_GT(engine.ErrorsSuppressed(2), 0);
}

TEST(PathDiagnosis, RateLimitedTimeExceededStillLocatesABlackHole) {
  // Linux's own limiter: a burst of six errors, then one a second.
  ModelPathShape shape = NarrowAt(1, 1400, false);
  // To the sender, a swallowed time-exceeded answer looks just like an echo dropped in the black
  // hole. Every router is rationed here, so silence at a single TTL cannot be enough to place the
  // fault.
  for (ModelRouter& router : shape.routers)
    router.time_exceeded_limit = ErrorLimit{1000ms, 6};
  const PathReport report = Diagnose(shape);
  EXPECT_EQ(report.verdict.kind, VerdictKind::kBlackHole);
  EXPECT_EQ(report.verdict.mtu, 1400u);
  ASSERT_TRUE(report.verdict.narrowing.has_value());
  EXPECT_EQ(report.verdict.narrowing->ttl, 2);
}

// Each run uses its own number as the seed, so the set of outcomes is fixed. `at_least_right`
// leaves room for runs in which loss hides the answer: 38 of 40 at 5 percent, but 16 of 20 for a
// black hole at 20 percent.
struct LossCase {
  const char* name;
  int loss_percent;  // at each router, both ways
  bool reports;
  int runs;
  int at_least_right;
};

class LossyPath : public ::testing::TestWithParam<LossCase> {};

TEST_P(LossyPath, GivesTheRightMtuNearlyAlwaysAndInBoundedTime) {
  const LossCase& c = GetParam();
  int right = 0;
  for (int seed = 1; seed <= c.runs; ++seed) {
    ModelPathShape shape = NarrowAt(2, 1400, c.reports);
    // The loss sits at the second router and strikes both directions. At 20 percent, an echo that
    // the destination answers comes back with a chance of 0.8 x 0.8, or 64 percent.
    shape.routers[1].loss_percent = c.loss_percent;
    const PathReport report = Diagnose(shape, static_cast<std::uint32_t>(seed));
    // Only the MTU is counted, not the kind of verdict. The time limit and the demand for a final
    // verdict below hold for each run, including those that get the MTU wrong.
    if (report.verdict.mtu == 1400)
      ++right;
    EXPECT_LT(report.duration, 20s) << "seed " << seed;
    EXPECT_NE(report.verdict.kind, VerdictKind::kPending);
  }
  EXPECT_GE(right, c.at_least_right);
}

INSTANTIATE_TEST_SUITE_P(PathDiagnosis, LossyPath,
                         ::testing::Values(LossCase{"Five", 5, true, 40, 38},
                                           LossCase{"Twenty", 20, true, 40, 36},
                                           LossCase{"FiveBlackHole", 5, false, 20, 18},
                                           LossCase{"TwentyBlackHole", 20, false, 20, 16}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PathDiagnosis, LargeEchoesLostFarMoreOftenThanSmallOnesAreSaidToBe) {
  // A run in which no large echo happens to be lost cannot tell; most do.
  int said = 0;
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    ModelPathShape shape = NarrowAt(2, 1400);
    // Packets of up to 1000 bytes cross this router without loss, because loss_percent stays 0;
    // only larger ones face the 50 percent drop.
    shape.routers[1].large_from = 1000;
    shape.routers[1].large_loss_percent = 50;
    const PathReport report = Diagnose(shape, seed);
    // Loss may push the result below 1400 but never above it, since nothing larger fits the link
    // that leaves hop 3.
    EXPECT_LE(report.verdict.mtu, 1400u) << "seed " << seed;
    if (report.verdict.kind != VerdictKind::kSizeDependentLoss)
      continue;
    ++said;
    EXPECT_GT(report.verdict.large_loss_percent, report.verdict.small_loss_percent);
  }
  EXPECT_GE(said, 5);
}

// The counterpart of the test before: here every size is lost at the same rate. Chance can still
// hit the large echoes harder in a single run, so one wrong verdict in twenty is allowed.
TEST(PathDiagnosis, PlainLossIsNotTakenForSizeDependentLoss) {
  int size_dependent = 0;
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    ModelPathShape shape = NarrowAt(2, 1400);
    shape.routers[0].loss_percent = 15;
    if (Diagnose(shape, seed).verdict.kind == VerdictKind::kSizeDependentLoss)
      ++size_dependent;
  }
  EXPECT_LE(size_dependent, 1);
}

// Runs a diagnosis whose path becomes `after` once `round_trips` rounds of
// answers have come back.
PathReport ChangingPath(const ModelPathShape& before, const ModelPathShape& after,
                        int round_trips) {
  ModelEngine engine(before);
  path::PathDiagnosis diagnosis(engine, RequestFor(before));
  diagnosis.Start();
  for (int round = 0; !diagnosis.Finished(); ++round) {
    // Counting what is already on the wire makes the new shape apply from the very next send.
    // Probes in flight keep their old outcomes, because each walks the path when it is sent. With
    // `round_trips` 1, the first pass of the loop runs on the old path, including whatever
    // Advance() sends in it. If the diagnosis finishes earlier, `after` is never used.
    if (round == round_trips)
      engine.ChangeShapeAfter(engine.Wire().size(), after);
    engine.Wait(diagnosis.NextWake());
    diagnosis.Advance(engine.Collect());
  }
  return diagnosis.Report();
}

// An MTU that no link usually has takes a second round trip to confirm;
// the path changes before it.
TEST(PathDiagnosis, APathThatNarrowsDuringTheRunIsSaidToHaveChanged) {
  // The new bottleneck is both smaller and nearer: hop 2 at 1300, while hop 3 goes back to 1500.
  // The verdict must name the new hop and keep the old size as previous_mtu.
  const PathReport report = ChangingPath(NarrowAt(2, 1412), NarrowAt(1, 1300), 1);
  EXPECT_EQ(report.verdict.kind, VerdictKind::kPathChanged);
  EXPECT_EQ(report.verdict.mtu, 1300u);
  EXPECT_EQ(report.verdict.previous_mtu, 1412u);
  ASSERT_TRUE(report.verdict.narrowing.has_value());
  EXPECT_EQ(report.verdict.narrowing->ttl, 2);
}

TEST(PathDiagnosis, APathThatWidensDuringTheRunIsSaidToHaveChanged) {
  // On the wide path every size up to this host's own 1500 passes, contradicting the 1412 that hop
  // 3 reported earlier.
  const PathReport report = ChangingPath(NarrowAt(2, 1412), ThreeRouters(), 1);
  EXPECT_EQ(report.verdict.kind, VerdictKind::kPathChanged);
  EXPECT_EQ(report.verdict.mtu, 1500u);
  EXPECT_EQ(report.verdict.previous_mtu, 1412u);
}

TEST(PathDiagnosis, ANearerRouterRefusingWhatAFartherOneWasSentIsAChange) {
  // The change falls amid the first round's sizes: hop 3 reported 1400 for
  // sizes that hop 2 now refuses for 1300.
  ModelEngine engine(NarrowAt(2, 1400));
  // The first nine echoes meet the old path and the tenth is the first to meet the new one, so a
  // single round holds answers from both.
  engine.ChangeShapeAfter(9, NarrowAt(1, 1300));
  // The shape passed here only supplies the destination, which both paths share.
  const PathReport report = Diagnose(engine, NarrowAt(2, 1400));
  EXPECT_EQ(report.verdict.kind, VerdictKind::kPathChanged);
  EXPECT_EQ(report.verdict.mtu, 1300u);
  EXPECT_EQ(report.verdict.previous_mtu, 1400u);
}

TEST(PathDiagnosis, ABlackHoleNearerThanARouterThatWasReachedBeforeIsAChange) {
  // Amid the first round, hop 2 starts to drop what is above 1300 without a
  // word; hop 3 had reported 1400 for sizes that passed hop 2 before.
  ModelPathShape after = NarrowAt(2, 1400);
  // Unlike NarrowAt(1, 1300), this keeps hop 3 at 1400, so the only thing that changes is hop 2,
  // which now drops what it used to forward.
  after.routers[1].mtu_out = 1300;
  after.routers[1].reports_too_big = false;
  ModelEngine engine(NarrowAt(2, 1400));
  engine.ChangeShapeAfter(9, after);
  const PathReport report = Diagnose(engine, NarrowAt(2, 1400));
  EXPECT_EQ(report.verdict.kind, VerdictKind::kPathChanged);
  EXPECT_EQ(report.verdict.mtu, 1300u);
  EXPECT_EQ(report.verdict.previous_mtu, 1400u);
  ASSERT_TRUE(report.verdict.narrowing.has_value());
  EXPECT_EQ(report.verdict.narrowing->ttl, 2);
  EXPECT_EQ(report.verdict.narrowing->role, HopRole::kBlackHole);
}

struct LinkCase {
  const char* name;
  std::uint32_t interface_mtu;
  std::uint32_t expected_mtu;
};

class OwnLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(OwnLink, SetsTheLimitAndIsConfirmedByTheLocalRefusal) {
  const LinkCase& c = GetParam();
  ModelPathShape shape;
  shape.destination = V4(10);
  shape.interface_mtu = c.interface_mtu;
  for (std::uint8_t i = 1; i <= 2; ++i) {
    ModelRouter router;
    router.address = V4(i);
    // The routers forward as much as the own link carries, so none of them narrows the path. Where
    // the host tells no MTU, 9000 stands in as the size to be found.
    router.mtu_out = c.interface_mtu == 0 ? 9000 : c.interface_mtu;
    shape.routers.push_back(router);
  }
  if (c.interface_mtu >= 65535)
    shape.routers.clear();  // the loopback
  const PathReport report = Diagnose(shape);
  EXPECT_EQ(report.verdict.kind, VerdictKind::kPathMtu);
  EXPECT_EQ(report.verdict.mtu, c.expected_mtu);
  EXPECT_TRUE(report.verdict.confirmed);
  // Where this host tells no MTU, the first router's report sets it.
  EXPECT_EQ(report.verdict.narrowing.has_value(), c.interface_mtu == 0);
}

// Loopback expects 65535 from an interface of 65536, because the 16-bit total length field of IPv4
// allows no larger datagram.
INSTANTIATE_TEST_SUITE_P(PathDiagnosis, OwnLink,
                         ::testing::Values(LinkCase{"Ethernet", 1500, 1500},
                                           LinkCase{"Jumbo", 9000, 9000},
                                           LinkCase{"Loopback", 65536, 65535},
                                           // No MTU told: the routers' 9000 is found all the same.
                                           LinkCase{"Unknown", 0, 9000}),
                         [](const auto& info) { return std::string(info.param.name); });

// One of this host's own addresses: no router can be on the way, and a small
// echo, the largest size with a small one behind it and TTL 1 tell it all.
TEST(PathDiagnosis, ThisHostsOwnAddressIsToldByAFewProbesThatConfirmIt) {
  // The loopback as it comes, and set narrower by its administrator.
  for (const std::uint32_t mtu : {65536u, 1500u}) {
    SCOPED_TRACE(mtu);
    ModelPathShape shape;
    shape.destination = V4(10);
    shape.interface_mtu = mtu;
    shape.interface_name = "lo";
    shape.local_route = true;
    const PathReport report = Diagnose(shape);
    EXPECT_EQ(report.verdict.kind, VerdictKind::kPathMtu);
    EXPECT_EQ(report.verdict.mtu, std::min(mtu, 65535u));
    EXPECT_TRUE(report.verdict.confirmed);
    EXPECT_EQ(report.verdict.smallest_failing, mtu < 65535 ? mtu + 1 : 0u);
    ASSERT_EQ(report.hops.size(), 1u);
    EXPECT_EQ(report.hops.front().role, HopRole::kDestination);
    EXPECT_EQ(report.hops.front().ttl, 1);
    // Where the loopback is narrower than the largest datagram, one byte
    // more is tried too: this host refuses it without sending.
    EXPECT_LE(report.probes.size(), mtu < 65535 ? 5u : 4u);
  }
}

// What else gives the same first answers: the route says "this host", yet
// the echoes meet routers (a NAT rule sends them off the host), or the large
// ones are dropped (a firewall). The answers tell it, and the run ends as it
// would have without the route's word.
TEST(PathDiagnosis, ALocalRouteThatTheAnswersDenyEndsAsAnyOtherPath) {
  ModelPathShape dropped;
  dropped.destination = V4(10);
  dropped.interface_mtu = 65536;
  dropped.destination_mtu = 1200;
  const std::vector<std::pair<const char*, ModelPathShape>> cases = {
      {"routers, one reporting", NarrowAt(2, 1400)},
      {"routers, a silent narrowing", NarrowAt(1, 1400, false)},
      {"large echoes dropped", dropped},
  };
  for (const auto& [name, shape] : cases) {
    SCOPED_TRACE(name);
    const PathReport plain = Diagnose(shape);
    ModelPathShape local = shape;
    local.local_route = true;
    const PathReport told = Diagnose(local);
    EXPECT_EQ(told.verdict.kind, plain.verdict.kind);
    EXPECT_EQ(told.verdict.mtu, plain.verdict.mtu);
    EXPECT_EQ(told.verdict.confirmed, plain.verdict.confirmed);
    EXPECT_EQ(told.verdict.narrowing.has_value(), plain.verdict.narrowing.has_value());
    if (told.verdict.narrowing && plain.verdict.narrowing) {
      EXPECT_EQ(told.verdict.narrowing->ttl, plain.verdict.narrowing->ttl);
      EXPECT_EQ(told.verdict.narrowing->address, plain.verdict.narrowing->address);
    }
    ASSERT_EQ(told.hops.size(), plain.hops.size());
    for (std::size_t i = 0; i < told.hops.size(); ++i) {
      EXPECT_EQ(told.hops[i].ttl, plain.hops[i].ttl);
      EXPECT_EQ(told.hops[i].address, plain.hops[i].address);
      EXPECT_EQ(told.hops[i].role, plain.hops[i].role);
    }
  }
}

TEST(PathDiagnosis, SizesBeyondTheOwnLinkThatPassSayDontFragmentIsIgnored) {
  ModelPathShape shape = ThreeRouters();
  shape.local_ignores_dont_fragment = true;
  // Wide routers let an echo above 1500 reach the destination and be answered. The own link is
  // then the only thing that should have stopped it, and the verdict keeps that link's 1500 as the
  // MTU although larger sizes passed.
  for (ModelRouter& router : shape.routers)
    router.mtu_out = 9000;
  const PathReport report = Diagnose(shape);
  EXPECT_EQ(report.verdict.kind, VerdictKind::kDontFragmentIgnored);
  EXPECT_EQ(report.verdict.mtu, 1500u);
  EXPECT_GT(report.verdict.largest_passing, 1500u);
}

TEST(PathDiagnosis, RepliesFromARewrittenAddressAreTakenAndNamed) {
  ModelPathShape shape = NarrowAt(2, 1400);
  // This address belongs to no hop of the path, so replies matched by the destination's address
  // would all be missed.
  shape.reply_from = V4(99);
  const PathReport report = Diagnose(shape);
  EXPECT_EQ(report.verdict.kind, VerdictKind::kPathMtu);
  EXPECT_EQ(report.verdict.mtu, 1400u);
  ASSERT_TRUE(report.replier.has_value());
  EXPECT_EQ(*report.replier, V4(99));
  EXPECT_EQ(report.hops.back().address, V4(99));
}

// A destination that answers no echo is probed with UDP, then TCP to 443
// and to 80, in the same run and budget, and the verdict says what confirmed
// the MTU; one that answers nothing keeps what the routers told: their hops,
// the narrowing router and the bound its report sets, unconfirmed.
TEST(PathDiagnosis, ADestinationSilentToEchoesIsProbedWithUdpThenTcp) {
  struct Case {
    const char* what;
    std::function<void(ModelPathShape&, ModelEngine&)> make;
    VerdictKind kind;
    ProbeProtocol protocol;
    std::uint16_t port;
    std::size_t tried;
  };
  const auto echoes_dropped = [](ModelPathShape& s) {
    s.answers_echoes = false;
    s.answers_udp = false;
  };
  const std::vector<Case> cases{
      {"echoes answered", [](ModelPathShape&, ModelEngine&) {}, VerdictKind::kPathMtu,
       ProbeProtocol::kIcmp, 0, 1},
      {"UDP answered", [](ModelPathShape& s, ModelEngine&) { s.answers_echoes = false; },
       VerdictKind::kPathMtu, ProbeProtocol::kUdp, 0, 2},
      {"TCP 443 alone",
       [&](ModelPathShape& s, ModelEngine&) {
         echoes_dropped(s);
         s.tcp_ports = {443};
       },
       VerdictKind::kPathMtu, ProbeProtocol::kTcp, 443, 3},
      {"TCP 80 alone",
       [&](ModelPathShape& s, ModelEngine&) {
         echoes_dropped(s);
         s.tcp_ports = {80};
         s.tcp_open_ports = {80};
       },
       VerdictKind::kPathMtu, ProbeProtocol::kTcp, 80, 4},
      {"nothing", [](ModelPathShape& s, ModelEngine&) { s.destination_answers = false; },
       VerdictKind::kDestinationSilent, ProbeProtocol::kTcp, 80, 4},
      {"TCP 443 open, but no raw socket here",
       [&](ModelPathShape& s, ModelEngine& e) {
         echoes_dropped(s);
         s.tcp_ports = {443};
         e.RefuseTcp(EPERM);
       },
       VerdictKind::kDestinationSilent, ProbeProtocol::kUdp, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelPathShape shape = NarrowAt(2, 1400);
    ModelEngine unused(shape);
    c.make(shape, unused);  // the shape first; the engine's own settings below
    ModelEngine engine(shape);
    c.make(shape, engine);
    DiagnosisRequest request = RequestFor(shape);
    request.probe_timeout = 1000ms;
    const PathReport report = path::RunDiagnosis(engine, request);
    EXPECT_EQ(report.verdict.kind, c.kind);
    EXPECT_EQ(report.verdict.carrier.protocol, c.protocol);
    EXPECT_EQ(report.verdict.carrier.port, c.port);
    EXPECT_EQ(report.verdict.tried.size(), c.tried);
    // Confirmed, or bounded by the report of the router that narrows.
    EXPECT_EQ(report.verdict.mtu, 1400u);
    EXPECT_EQ(report.verdict.confirmed, c.kind == VerdictKind::kPathMtu);
    ASSERT_TRUE(report.verdict.narrowing.has_value());
    EXPECT_EQ(report.verdict.narrowing->ttl, 3);
    EXPECT_GE(report.hops.size(), 3u);
    EXPECT_EQ(engine.Outstanding(), 0u);
    // The routers answer within 12 ms: a protocol that the destination
    // answers is reached within a few of their round trips each, not after
    // the timeout of the ones before it (a second each, here); that it
    // answers nothing is said only once every protocol has waited its whole
    // timeout.
    if (c.kind == VerdictKind::kPathMtu) {
      EXPECT_LT(report.duration, 300ms);
    } else {
      EXPECT_GE(report.duration, request.probe_timeout);
      EXPECT_LT(report.duration, 3 * request.probe_timeout);
      // The last protocol that could go out sent every round of its small
      // probes, as a lone protocol does: one lost round says nothing.
      const auto rounds = std::count_if(
          report.probes.begin(), report.probes.end(), [&](const path::ProbeRecord& record) {
            return record.purpose == path::ProbePurpose::kReachability &&
                   record.protocol == c.protocol && record.port == c.port;
          });
      EXPECT_EQ(rounds, path::kReachabilityRounds * path::kReachabilityEchoes);
    }
    if (c.tried == 1) {
      for (const EchoRequest& sent : engine.Wire())
        EXPECT_EQ(sent.protocol, ProbeProtocol::kIcmp);
    }
  }
  // Asked for echoes alone, it tries nothing else, and keeps what it saw.
  ModelPathShape shape = NarrowAt(2, 1400);
  shape.answers_echoes = false;
  ModelEngine engine(shape);
  DiagnosisRequest request = RequestFor(shape);
  request.protocol = ProbeProtocol::kIcmp;
  const PathReport report = path::RunDiagnosis(engine, request);
  EXPECT_EQ(report.verdict.kind, VerdictKind::kDestinationSilent);
  EXPECT_EQ(report.verdict.tried.size(), 1u);
  for (const EchoRequest& sent : engine.Wire())
    EXPECT_EQ(sent.protocol, ProbeProtocol::kIcmp);
}

// The next protocol goes out beside echoes still awaited, so an answer that
// comes after it is still taken: a destination that answers echoes slowly,
// or that lies far beyond the last router that answers, is diagnosed with
// echoes all the same (the protocols that went out beside them are listed);
// one that answers UDP at once keeps UDP. A destination only a little
// farther than the routers draws nothing but echoes.
TEST(PathDiagnosis, AnAnswerThatComesAfterTheNextProtocolWentOutIsStillTaken) {
  struct Case {
    const char* what;
    std::function<void(ModelPathShape&)> make;
    ProbeProtocol protocol;
    std::size_t tried;
  };
  const std::vector<Case> cases{
      {"echoes answered 300 ms late, nothing else",
       [](ModelPathShape& s) {
         s.echo_answer_delay = 300ms;
         s.answers_udp = false;
         s.answers_tcp = false;
       },
       ProbeProtocol::kIcmp, 4},
      {"echoes answered 300 ms late, UDP at once",
       [](ModelPathShape& s) { s.echo_answer_delay = 300ms; }, ProbeProtocol::kUdp, 2},
      {"far beyond the routers", [](ModelPathShape& s) { s.last_delay = 150ms; },
       ProbeProtocol::kIcmp, 4},
      {"a little beyond the routers", [](ModelPathShape& s) { s.last_delay = 5ms; },
       ProbeProtocol::kIcmp, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModelPathShape shape = NarrowAt(2, 1400);
    c.make(shape);
    ModelEngine engine(shape);
    const PathReport report = Diagnose(engine, shape);
    EXPECT_EQ(report.verdict.kind, VerdictKind::kPathMtu);
    EXPECT_EQ(report.verdict.mtu, 1400u);
    EXPECT_TRUE(report.verdict.confirmed);
    EXPECT_EQ(report.verdict.carrier.protocol, c.protocol);
    EXPECT_EQ(report.verdict.tried.size(), c.tried);
    ASSERT_TRUE(report.verdict.narrowing.has_value());
    EXPECT_EQ(report.verdict.narrowing->ttl, 3);
    if (c.tried == 1) {
      for (const EchoRequest& sent : engine.Wire())
        EXPECT_EQ(sent.protocol, ProbeProtocol::kIcmp);
    }
  }
}

// Where nothing at all answers, not even the routers, nothing is kept.
TEST(PathDiagnosis, WhereNothingAnswersTheRunSaysSoAfterEveryProtocol) {
  ModelPathShape shape = NarrowAt(2, 1400);
  shape.destination_answers = false;
  for (ModelRouter& router : shape.routers) {
    router.answers_time_exceeded = false;
    router.reports_too_big = false;
  }
  ModelEngine engine(shape);
  DiagnosisRequest request = RequestFor(shape);
  request.probe_timeout = 1000ms;
  const PathReport report = path::RunDiagnosis(engine, request);
  EXPECT_EQ(report.verdict.kind, VerdictKind::kNoAnswer);
  EXPECT_EQ(report.verdict.reason, path::NoAnswerReason::kSilent);
  EXPECT_EQ(report.verdict.mtu, 0u);
  EXPECT_TRUE(report.hops.empty());
  EXPECT_EQ(report.verdict.tried.size(), 4u);
  EXPECT_LT(report.duration, path::kTimeBudget);
  EXPECT_EQ(engine.Outstanding(), 0u);
}

TEST(PathDiagnosis, NoAnswerSaysWhy) {
  {
    ModelPathShape shape = ThreeRouters();
    shape.routers[1].unreachable = true;
    const PathReport report = Diagnose(shape);
    EXPECT_EQ(report.verdict.kind, VerdictKind::kUnreachable);
    EXPECT_EQ(report.interface_name, "eth0");
    EXPECT_EQ(report.verdict.reason, path::NoAnswerReason::kUnreachable);
    EXPECT_EQ(report.verdict.reporter, V4(2));
  }
  {
    const ModelPathShape shape = ThreeRouters();
    ModelEngine engine(shape);
    // The refusal strikes the next Send(), which is the first of the diagnosis. Nothing reaches
    // the wire and the virtual clock never moves, so the duration is exactly zero.
    engine.RefuseSockets(EPERM);
    const PathReport report = Diagnose(engine, shape);
    EXPECT_EQ(report.verdict.kind, VerdictKind::kCannotSend);
    EXPECT_EQ(report.verdict.reason, path::NoAnswerReason::kNoSocket);
    EXPECT_EQ(report.verdict.error_number, EPERM);
    EXPECT_EQ(report.probes_sent, 0u);
    EXPECT_EQ(report.duration, 0ms);
  }
}

TEST(PathDiagnosis, ReportsThatCannotBeTrueAreNotFollowed) {
  struct Case {
    const char* name;
    std::uint32_t reported;
  };
  // An old router's 0, one above what it refused, one below the smallest
  // MTU: the search finds 1400 by itself, as from a router that says nothing
  // of the size but does refuse it, and names that router.
  for (const Case& c : {Case{"zero", 0}, Case{"above", 1600}, Case{"tiny", 40}}) {
    ModelPathShape shape = NarrowAt(2, 1400);
    shape.routers[2].reported_mtu = c.reported;
    const PathReport report = Diagnose(shape);
    EXPECT_EQ(report.verdict.kind, VerdictKind::kPathMtu) << c.name;
    EXPECT_EQ(report.verdict.mtu, 1400u) << c.name;
    EXPECT_TRUE(report.verdict.confirmed) << c.name;
    ASSERT_TRUE(report.verdict.narrowing.has_value()) << c.name;
    EXPECT_EQ(report.verdict.narrowing->ttl, 3) << c.name;
    EXPECT_EQ(report.verdict.narrowing->mtu, 1400u) << c.name;
    EXPECT_TRUE(report.verdict.narrowing->mtu_unreported) << c.name;
  }
}

TEST(PathDiagnosis, IPv6HasItsOwnHeaderAndSmallestMtu) {
  ModelPathShape shape = Routers6(2);
  // 1280 is the smallest MTU that IPv6 allows on a link, so the search has to succeed at the very
  // bottom of its range.
  shape.routers[1].mtu_out = 1280;
  ModelEngine engine(shape);
  const PathReport report = Diagnose(engine, shape);
  EXPECT_EQ(report.verdict.kind, VerdictKind::kPathMtu);
  EXPECT_EQ(report.verdict.mtu, 1280u);
  ASSERT_TRUE(report.verdict.narrowing.has_value());
  EXPECT_EQ(report.verdict.narrowing->address, V6(2));
  // The overhead is 40 bytes of IPv6 header and 8 of ICMPv6, against 28 in all for IPv4. A packet
  // of 1280 bytes thus carries 1232 of payload.
  for (const path::ProbeRecord& probe : report.probes)
    EXPECT_EQ(probe.packet_size, probe.payload_size + 48);
  for (const EchoRequest& request : engine.Wire())
    EXPECT_TRUE(request.destination.IsV6());
}

TEST(PathDiagnosis, StopCancelsWhatIsOutstandingAndEndsWithoutVerdict) {
  // A silent black hole keeps the large echoes unanswered until their deadlines, so there is still
  // something for Stop() to cancel after the first answers have come in.
  const ModelPathShape shape = NarrowAt(2, 1400, false);
  ModelEngine engine(shape);
  path::PathDiagnosis diagnosis(engine, RequestFor(shape));
  diagnosis.Start();
  ASSERT_GT(engine.Outstanding(), 0u);
  engine.Wait(diagnosis.NextWake());
  diagnosis.Advance(engine.Collect());
  diagnosis.Stop();
  EXPECT_TRUE(diagnosis.Finished());
  EXPECT_EQ(diagnosis.Report().verdict.kind, VerdictKind::kStopped);
  EXPECT_EQ(engine.Outstanding(), 0u);
  // A caller's loop relies on both of these after a stop: no further wake time, and an Advance()
  // that returns false when given nothing.
  EXPECT_FALSE(diagnosis.NextWake().has_value());
  EXPECT_FALSE(diagnosis.Advance({}));
}

TEST(PathDiagnosis, IgnoresProbesThatAreNotItsOwn) {
  const ModelPathShape shape = NarrowAt(2, 1400);
  ModelEngine engine(shape);
  EchoRequest other;
  other.destination = V4(3);
  other.payload_size = 1472;
  other.dont_fragment = true;
  // It goes out before the diagnosis starts, so its outcome arrives through the same Collect() and
  // is handed to Advance() with the others. At 1472 + 28 = 1500 bytes it is larger than the path's
  // MTU, and counting it as an own probe could distort the search.
  engine.Send(other);  // someone else's probe on the same engine
  path::PathDiagnosis diagnosis(engine, RequestFor(shape));
  diagnosis.Start();
  while (!diagnosis.Finished()) {
    engine.Wait(diagnosis.NextWake());
    diagnosis.Advance(engine.Collect());
  }
  EXPECT_EQ(diagnosis.Report().verdict.mtu, 1400u);
}

TEST(PathDiagnosis, TheReportGrowsAsProbesReturn) {
  const ModelPathShape shape = NarrowAt(2, 1400);
  ModelEngine engine(shape);
  std::vector<std::size_t> finished_counts;
  bool hops_before_the_end = false;
  // The callback sees each report as it stands at that moment. Counting the finished probes in
  // each one shows whether progress is delivered step by step.
  path::RunDiagnosis(engine, RequestFor(shape), [&](const PathReport& report) {
    std::size_t finished = 0;
    for (const path::ProbeRecord& probe : report.probes)
      finished += probe.finished ? 1 : 0;
    finished_counts.push_back(finished);
    // The final report is left out on purpose, since it would contain the narrowing hop in any
    // case and prove nothing about the ones before it.
    if (report.phase != path::Phase::kDone) {
      for (const path::Hop& hop : report.hops)
        hops_before_the_end = hops_before_the_end || hop.role == HopRole::kNarrowing;
    }
  });
  ASSERT_GE(finished_counts.size(), 3u);
  // The first report comes before any probe has returned; from there on the count may stand still
  // but must not fall.
  EXPECT_EQ(finished_counts.front(), 0u);
  EXPECT_TRUE(std::is_sorted(finished_counts.begin(), finished_counts.end()));
  // A window draws the narrowing router as soon as it has reported.
  EXPECT_TRUE(hops_before_the_end);
}

TEST(PathDiagnosis, TheSameSeedGivesTheSameRun) {
  ModelPathShape shape = NarrowAt(1, 1400, false);
  // Loss makes the run draw on the random generator, and the black hole makes it search through
  // timeouts, so equal runs here depend on more than a fixed path.
  shape.routers[0].loss_percent = 20;
  const PathReport a = Diagnose(shape, 7);
  const PathReport b = Diagnose(shape, 7);
  // This has to be an ASSERT: the loop below uses the length of `a` to index `b`.
  ASSERT_EQ(a.probes.size(), b.probes.size());
  for (std::size_t i = 0; i < a.probes.size(); ++i) {
    EXPECT_EQ(a.probes[i].packet_size, b.probes[i].packet_size);
    EXPECT_EQ(a.probes[i].outcome, b.probes[i].outcome);
  }
  EXPECT_EQ(a.duration, b.duration);
}

TEST(PathAdvice, FollowsFromTheMtuAndTheFamily) {
  const path::Advice v4 = path::AdviceFor(1400, AddressFamily::kIPv4);
  // 1400 less 20 bytes of IPv4 header and 20 of TCP header. Over IPv6 the IP header takes 40,
  // which gives the 1340 further down.
  EXPECT_EQ(v4.tcp_mss, 1360u);
  ASSERT_EQ(v4.tunnels.size(), 4u);
  EXPECT_EQ(v4.tunnels[0].name, "WireGuard");
  // WireGuard takes 60 bytes over IPv4: 20 for IP, 8 for UDP and 32 of its own. Over IPv6 it takes
  // 80, hence 1320 below. The tunnels are checked by position, so their order matters too.
  EXPECT_EQ(v4.tunnels[0].mtu, 1340u);
  EXPECT_EQ(v4.tunnels[1].mtu, 1376u);  // GRE
  EXPECT_EQ(v4.tunnels[2].mtu, 1380u);  // IPIP
  EXPECT_EQ(v4.tunnels[3].mtu, 1350u);  // VXLAN
  const path::Advice v6 = path::AdviceFor(1400, AddressFamily::kIPv6);
  EXPECT_EQ(v6.tcp_mss, 1340u);
  EXPECT_EQ(v6.tunnels[0].mtu, 1320u);
  // 30 bytes do not even hold the 40 bytes of headers. The result must stop at 0, where a plain
  // unsigned subtraction would wrap round to a huge number.
  EXPECT_EQ(path::AdviceFor(30, AddressFamily::kIPv4).tcp_mss, 0u);
}

}  // namespace
}  // namespace quarnel::testing
