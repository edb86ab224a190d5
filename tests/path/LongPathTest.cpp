// Paths of many hops: every router named, and the run about one round trip
// long however far the destination is, while a short path costs no probe
// more than its own hops ask for.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "ModelEngine.h"
#include "ModelShapes.h"
#include "path/DiagnosisTuning.h"
#include "path/PathDiagnosis.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using path::PathReport;
using path::ProbePurpose;
using path::VerdictKind;

// `routers` routers, a millisecond each way on every link, the link after
// hop 3 narrowing to 1400 (reported).
ModelPathShape LongPath(std::uint8_t routers) {
  ModelPathShape shape = Routers(routers, 1ms);
  shape.destination = V4(250);
  shape.routers[2].mtu_out = 1400;
  return shape;
}

PathReport Diagnose(const ModelPathShape& shape, std::uint8_t max_ttl = 0) {
  ModelEngine engine(shape);
  path::DiagnosisRequest request;
  request.host = "far.example.net";
  request.address = shape.destination;
  if (max_ttl != 0)
    request.max_ttl = max_ttl;
  return path::RunDiagnosis(engine, request);
}

int HopProbes(const PathReport& report) {
  return static_cast<int>(std::count_if(
      report.probes.begin(), report.probes.end(),
      [](const path::ProbeRecord& r) { return r.purpose == ProbePurpose::kHop && r.sent; }));
}

// How many round trips of the destination the run took.
double RoundTrips(const PathReport& report, std::uint8_t routers) {
  const auto rtt = 2ms * (routers + 1);
  return std::chrono::duration<double>(report.duration) / rtt;
}

// Routers named at every TTL short of the destination.
bool EveryHopNamed(const PathReport& report, std::uint8_t routers) {
  for (int ttl = 1; ttl <= routers; ++ttl) {
    const bool named = std::any_of(report.hops.begin(), report.hops.end(), [&](const auto& hop) {
      return hop.ttl == ttl && hop.address == V4(static_cast<std::uint8_t>(ttl));
    });
    if (!named)
      return false;
  }
  return true;
}

// How far the destination is, and what the run may cost: round trips of
// the destination, and hop probes where the first sweep covers the path.
struct LengthCase {
  std::uint8_t routers;
  double round_trips;
  int hop_probes;  // at most; 0: not bounded here
};

TEST(LongPath, EveryRouterIsNamedInAboutOneRoundTripHoweverFarTheDestinationIs) {
  for (const LengthCase& c :
       {LengthCase{3, 1.05, path::kEarlySweep}, LengthCase{10, 1.05, path::kEarlySweep},
        LengthCase{16, 1.05, 0}, LengthCase{19, 1.55, 0}, LengthCase{29, 1.4, 0},
        LengthCase{40, 2.0, 0}, LengthCase{62, 2.0, 0}}) {
    SCOPED_TRACE(std::to_string(c.routers) + " routers");
    const PathReport report = Diagnose(LongPath(c.routers));
    EXPECT_EQ(report.verdict.kind, VerdictKind::kPathMtu);
    EXPECT_EQ(report.verdict.mtu, 1400u);
    ASSERT_TRUE(report.verdict.narrowing.has_value());
    EXPECT_EQ(report.verdict.narrowing->ttl, 3);
    EXPECT_TRUE(EveryHopNamed(report, c.routers));
    EXPECT_LE(RoundTrips(report, c.routers), c.round_trips);
    if (c.hop_probes != 0) {
      EXPECT_LE(HopProbes(report), c.hop_probes);
    }
  }
}

TEST(LongPath, NoProbeGoesFartherThanTheRequestAllows) {
  const PathReport report = Diagnose(LongPath(29), 20);
  EXPECT_EQ(report.verdict.mtu, 1400u);
  for (const path::ProbeRecord& record : report.probes)
    EXPECT_TRUE(record.ttl <= 20 || record.ttl == path::kFullTtl) << int{record.ttl};
  EXPECT_EQ(HopProbes(report), 20);
}

TEST(LongPath, ASilentDestinationFarAwayKeepsEveryRouterThatAnswered) {
  ModelPathShape shape = LongPath(24);
  shape.destination_answers = false;
  const PathReport report = Diagnose(shape);
  EXPECT_EQ(report.verdict.kind, VerdictKind::kDestinationSilent);
  EXPECT_EQ(report.verdict.mtu, 1400u);
  EXPECT_TRUE(EveryHopNamed(report, 24));
}

}  // namespace
}  // namespace quarnel::testing
