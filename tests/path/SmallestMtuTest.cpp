// Paths narrower than a ping's 84 bytes: a link of 68 to 83 bytes on the
// way (IPv4 allows links down to 68) or at this host. The small echoes
// shrink to what the path carries, and the search goes down to the least
// MTU of the family.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "ModelEngine.h"
#include "ModelShapes.h"
#include "path/PathDiagnosis.h"
#include "path/ProbeLedger.h"
#include "pathtext/PathText.h"

namespace quarnel::testing {
namespace {

using path::PathReport;
using path::ProbePurpose;
using path::VerdictKind;
using Json = nlohmann::json;

PathReport Diagnose(const ModelPathShape& shape) {
  ModelEngine engine(shape);
  path::DiagnosisRequest request;
  request.host = "narrow.example.net";
  request.address = shape.destination;
  return path::RunDiagnosis(engine, request);
}

bool Named(const PathReport& report, int ttl, const IpAddress& address) {
  return std::any_of(report.hops.begin(), report.hops.end(), [&](const path::Hop& hop) {
    return hop.ttl == ttl && hop.address == address;
  });
}

struct NarrowCase {
  const char* name;
  std::uint32_t link;      // what the link after hop 2 carries
  std::uint32_t reported;  // what its router's report names
  std::uint32_t mtu;       // the verdict
};

TEST(SmallestMtu, ALinkNarrowerThanAPingIsFoundDownToSixtyEightBytes) {
  for (const NarrowCase& c :
       {NarrowCase{"68, reported", 68, 68, 68}, NarrowCase{"76, reported", 76, 76, 76},
        NarrowCase{"83, reported", 83, 83, 83},
        NarrowCase{"68, reported as 0 (an old router)", 68, 0, 68},
        NarrowCase{"76, reported as 0", 76, 0, 76}}) {
    SCOPED_TRACE(c.name);
    ModelPathShape shape = NarrowAt(1, c.link);
    shape.routers[1].reported_mtu = c.reported;
    const PathReport report = Diagnose(shape);
    EXPECT_EQ(report.verdict.kind, VerdictKind::kPathMtu);
    EXPECT_EQ(report.verdict.mtu, c.mtu);
    EXPECT_TRUE(report.verdict.confirmed);
    ASSERT_TRUE(report.verdict.narrowing.has_value());
    EXPECT_EQ(report.verdict.narrowing->ttl, 2);
    EXPECT_EQ(report.verdict.narrowing->address, V4(2));
    // The routers past the narrow link answer the smaller hop probes.
    for (int ttl = 1; ttl <= 3; ++ttl)
      EXPECT_TRUE(Named(report, ttl, V4(static_cast<std::uint8_t>(ttl)))) << "hop " << ttl;
    // No advice that TCP or WireGuard cannot take.
    const Json json = Json::parse(pathtext::ReportJson(report));
    EXPECT_EQ(json["verdict"], "path-mtu");
    EXPECT_EQ(json["mss"], nullptr);
    // Nor a tunnel narrower than the least IPv4 link (GRE, IPIP, VXLAN).
    for (const Json& tunnel : json["tunnels"])
      EXPECT_EQ(tunnel["mtu"], nullptr) << tunnel["name"];
    EXPECT_LT(report.probes.size(), 120u);
  }
}

TEST(SmallestMtu, ThisHostsOwnNarrowLinkSetsTheSmallEchoesFromTheStart) {
  ModelPathShape shape = ThreeRouters();
  shape.interface_mtu = 68;
  const PathReport report = Diagnose(shape);
  EXPECT_EQ(report.verdict.kind, VerdictKind::kPathMtu);
  EXPECT_EQ(report.verdict.mtu, 68u);
  // Its small echoes fit; only the size one byte above the link's, which
  // this host refuses itself, confirms it.
  for (const path::ProbeRecord& record : report.probes) {
    if (path::IsSmall(record.purpose)) {
      EXPECT_LE(record.packet_size, 68u);
    }
  }
}

TEST(SmallestMtu, ASmallEchoThatFitsKeepsItsSize) {
  // 84 bytes pass: nothing shrinks, the search stops at its small echoes.
  const PathReport report = Diagnose(NarrowAt(1, 84));
  EXPECT_EQ(report.verdict.mtu, 84u);
  for (const path::ProbeRecord& record : report.probes)
    EXPECT_GE(record.packet_size, 84u);
}

TEST(SmallestMtu, OverIPv6TheLeastIs1280) {
  ModelPathShape shape = OverIPv6(NarrowAt(1, 1280));
  const PathReport report = Diagnose(shape);
  EXPECT_EQ(report.verdict.kind, VerdictKind::kPathMtu);
  EXPECT_EQ(report.verdict.mtu, 1280u);
  EXPECT_TRUE(report.verdict.confirmed);
  ASSERT_TRUE(report.verdict.narrowing.has_value());
  EXPECT_EQ(report.verdict.narrowing->ttl, 2);
}

}  // namespace
}  // namespace quarnel::testing
