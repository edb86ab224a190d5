// The diagnosis against paths that mislead it: routers whose reports the
// echoes contradict, a destination that answers only a few echoes a second,
// heavy loss, long paths and a local link that changes under the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ModelEngine.h"
#include "ModelShapes.h"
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

TEST(HostilePath, AnHonestReportIsNotCalledWrong) {
  const PathReport report = Diagnose(NarrowAt(1, 1400));
  EXPECT_FALSE(report.verdict.disproved_report.has_value());
  ASSERT_TRUE(report.verdict.narrowing.has_value());
}

TEST(HostilePath, ADestinationThatAnswersFiveEchoesASecondStillGetsAVerdict) {
  struct Case {
    const char* name;
    ModelPathShape shape;
    VerdictKind kind;
  };
  for (Case c : {Case{"reported", NarrowAt(2, 1400), VerdictKind::kPathMtu},
                 Case{"black hole", NarrowAt(1, 1400, false), VerdictKind::kBlackHole},
                 Case{"open", ThreeRouters(), VerdictKind::kPathMtu}}) {
    // nftables' "limit rate over 5/second" drop: a burst of 5, then one
    // every 200 ms.
    c.shape.reply_limit = ErrorLimit{200ms, 5};
    ModelEngine engine(c.shape);
    path::DiagnosisRequest request;
    request.address = c.shape.destination;
    const PathReport report = path::RunDiagnosis(engine, request);
    EXPECT_EQ(report.verdict.kind, c.kind) << c.name;
    EXPECT_EQ(report.verdict.mtu, c.kind == VerdictKind::kPathMtu &&
                                          c.shape.routers[2].mtu_out == 1500 &&
                                          c.shape.routers[1].mtu_out == 1500
                                      ? 1500u
                                      : 1400u)
        << c.name;
    EXPECT_LT(report.duration, 20s) << c.name;
    EXPECT_GT(engine.RepliesSuppressed(), 0) << c.name;
  }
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

}  // namespace
}  // namespace quarnel::testing
