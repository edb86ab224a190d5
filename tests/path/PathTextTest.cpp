// The words and the JSON of a report, for each verdict.
#include <gtest/gtest.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "ModelEngine.h"
#include "path/PathDiagnosis.h"
#include "pathtext/PathText.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using path::PathReport;

IpAddress Address(const char* text) {
  return *ParseIpAddress(text);
}

// fileserver.example.net behind three routers, the third narrowing to 1400.
ModelPathShape FileServer() {
  ModelPathShape shape;
  shape.destination = Address("192.0.2.10");
  for (const char* router : {"203.0.113.1", "203.0.113.2", "198.51.100.1"}) {
    ModelRouter hop;
    hop.address = Address(router);
    hop.delay = 3ms;
    shape.routers.push_back(hop);
  }
  shape.routers[2].mtu_out = 1400;
  return shape;
}

PathReport Diagnose(ModelEngine& engine, const ModelPathShape& shape,
                    const char* host = "fileserver.example.net") {
  path::DiagnosisRequest request;
  request.host = host;
  request.address = shape.destination;
  return path::RunDiagnosis(engine, request);
}

PathReport Diagnose(const ModelPathShape& shape) {
  ModelEngine engine(shape);
  return Diagnose(engine, shape);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

TEST(PathText, ACleanPathReadsAsTheExampleDoes) {
  const PathReport report = Diagnose(FileServer());
  const std::vector<std::string> lines = Lines(pathtext::ReportText(report));
  ASSERT_EQ(lines.size(), 6u) << pathtext::ReportText(report);
  EXPECT_EQ(lines[0], "Path MTU to fileserver.example.net (192.0.2.10): 1400");
  EXPECT_EQ(lines[1], "  narrowed at hop 3, 198.51.100.1, which reports next-hop MTU 1400");
  EXPECT_EQ(lines[2],
            "  confirmed: 1372-byte echoes pass with don't fragment set, 1373-byte ones do not");
  EXPECT_EQ(lines[3], "  TCP MSS 1360; a WireGuard tunnel over this path: MTU 1340");
  EXPECT_EQ(lines[4],
            "  other tunnels: GRE 1376, IPIP 1380, VXLAN 1350 (overheads: WireGuard 60, GRE 24, "
            "IPIP 20, VXLAN 50 bytes)");
  EXPECT_EQ(lines[5], std::to_string(report.probes_sent) + " probes, 0 lost, " +
                          std::to_string(report.duration.count() / 1000) + " ms");
}

TEST(PathText, EachVerdictSaysWhatItMeans) {
  struct Case {
    const char* name;
    std::function<void(ModelPathShape&, ModelEngine&)> make;
    std::vector<std::string> phrases;
  };
  const std::vector<Case> cases = {
      {"black hole",
       [](ModelPathShape& s, ModelEngine&) { s.routers[2].reports_too_big = false; },
       {"Path MTU to fileserver.example.net (192.0.2.10): 1400 (a black hole above it)",
        "echoes above 1372 bytes vanish without an error from hop 4 on:\n"
        "  hop 3, 198.51.100.1, forwards no larger ones and says nothing",
        "confirmed: 1372-byte echoes pass with don't fragment set, 1373-byte ones vanish",
        "TCP MSS 1360"}},
      {"silent",
       [](ModelPathShape& s, ModelEngine&) { s.destination_answers = false; },
       {"No answer from fileserver.example.net (192.0.2.10): nothing can be concluded",
        "no echo drew a reply or an error within 3000 ms", "try: a longer --timeout"}},
      {"unreachable",
       [](ModelPathShape& s, ModelEngine&) { s.routers[1].unreachable = true; },
       {"203.0.113.2 reports the destination unreachable"}},
      {"no socket",
       [](ModelPathShape&, ModelEngine& e) { e.RefuseSockets(EPERM); },
       {"no ICMP socket could be opened: Operation not permitted", "0 probes, 0 lost"}},
      {"wrong report",
       [](ModelPathShape& s, ModelEngine&) { s.routers[2].reported_mtu = 552; },
       {"Path MTU to fileserver.example.net (192.0.2.10): 1400\n",
        "  hop 3, 198.51.100.1, reports next-hop MTU 552, but 1400-byte datagrams pass\n"}},
      {"out of budget",
       [](ModelPathShape& s, ModelEngine&) {
         s.routers[2].reports_too_big = false;
         s.routers[0].loss_percent = 60;
       },
       {"the run reached its budget (600 probes, 25 s) before it could confirm more\n"}},
      {"rewritten replies",
       [](ModelPathShape& s, ModelEngine&) { s.reply_from = Address("192.0.2.99"); },
       {"the replies come from 192.0.2.99"}},
      {"not honoured",
       [](ModelPathShape& s, ModelEngine&) {
         s.local_ignores_dont_fragment = true;
         for (ModelRouter& router : s.routers)
           router.mtu_out = 9000;
       },
       {"Path MTU to fileserver.example.net (192.0.2.10): 1500 (don't fragment is not honoured)",
        "though this host's own link carries 1472 at most"}},
  };
  for (const Case& c : cases) {
    // The shape first (the engine is made from it), then the engine itself.
    ModelPathShape shape = FileServer();
    ModelEngine unused(shape);
    c.make(shape, unused);
    ModelEngine engine(shape);
    c.make(shape, engine);
    const std::string text = pathtext::ReportText(Diagnose(engine, shape));
    for (const std::string& phrase : c.phrases)
      EXPECT_NE(text.find(phrase), std::string::npos) << c.name << ": " << phrase << "\n" << text;
  }
}

TEST(PathText, ALiteralAddressIsNotSaidTwice) {
  const PathReport report = [] {
    const ModelPathShape shape = FileServer();
    ModelEngine engine(shape);
    return Diagnose(engine, shape, "192.0.2.10");
  }();
  EXPECT_EQ(Lines(pathtext::ReportText(report))[0], "Path MTU to 192.0.2.10: 1400");
}

TEST(PathText, TheProgressLineSaysWhereTheRunIs) {
  const ModelPathShape shape = FileServer();
  ModelEngine engine(shape);
  path::DiagnosisRequest request;
  request.host = "fileserver.example.net";
  request.address = shape.destination;
  path::PathDiagnosis diagnosis(engine, request);
  diagnosis.Start();
  EXPECT_EQ(pathtext::ProgressLine(diagnosis.Report()),
            "path fileserver.example.net (192.0.2.10): waiting for an echo (" +
                std::to_string(diagnosis.Report().probes_sent) + " probes, 0 lost)");
  while (!diagnosis.Finished()) {
    engine.Wait(diagnosis.NextWake());
    diagnosis.Advance(engine.Collect());
  }
  EXPECT_NE(pathtext::ProgressLine(diagnosis.Report()).find("done, 1372 passes, 1373 does not"),
            std::string::npos);
  EXPECT_NE(pathtext::ReportText(diagnosis.Report()).find("Path MTU"), std::string::npos);
}

TEST(PathJson, HoldsTheVerdictTheHopsThatMatterAndTheCounts) {
  ModelPathShape shape = FileServer();
  shape.reply_from = Address("192.0.2.99");
  const PathReport report = Diagnose(shape);
  const nlohmann::json json = nlohmann::json::parse(pathtext::ReportJson(report));

  EXPECT_EQ(json["version"], pathtext::kJsonVersion);
  EXPECT_EQ(json["target"], "fileserver.example.net");
  EXPECT_EQ(json["address"], "192.0.2.10");
  EXPECT_EQ(json["family"], "ipv4");
  EXPECT_EQ(json["verdict"], "path-mtu");
  EXPECT_EQ(json["mtu"], 1400);
  EXPECT_EQ(json["mss"], 1360);
  EXPECT_EQ(json["confirmed"], true);
  EXPECT_EQ(json["narrowing"]["ttl"], 3);
  EXPECT_EQ(json["narrowing"]["address"], "198.51.100.1");
  EXPECT_EQ(json["narrowing"]["mtu"], 1400);
  EXPECT_EQ(json["replier"], "192.0.2.99");
  // Only the hops that matter: the narrowing router and the destination.
  ASSERT_EQ(json["hops"].size(), 2u);
  EXPECT_EQ(json["hops"][0]["role"], "narrowing");
  EXPECT_EQ(json["hops"][1]["role"], "destination");
  EXPECT_EQ(json["hops"][1]["ttl"], 4);
  EXPECT_EQ(json["hops"][1]["mtu"], nullptr);
  ASSERT_EQ(json["tunnels"].size(), 4u);
  EXPECT_EQ(json["tunnels"][0]["name"], "WireGuard");
  EXPECT_EQ(json["tunnels"][0]["mtu"], 1340);
  EXPECT_EQ(json["probes_sent"], report.probes_sent);
  EXPECT_EQ(json["probes_lost"], 0);
  EXPECT_GT(json["duration_ms"].get<double>(), 0.0);
  EXPECT_EQ(json["disproved_report"], nullptr);
  EXPECT_EQ(json["out_of_budget"], false);
}

TEST(PathJson, AReportThatTheEchoesOverruledIsNamedWithWhatPassed) {
  ModelPathShape shape = FileServer();
  shape.routers[2].reported_mtu = 552;
  const nlohmann::json json = nlohmann::json::parse(pathtext::ReportJson(Diagnose(shape)));
  EXPECT_EQ(json["verdict"], "path-mtu");
  EXPECT_EQ(json["mtu"], 1400);
  EXPECT_EQ(json["previous_mtu"], nullptr);
  EXPECT_EQ(json["disproved_report"]["ttl"], 3);
  EXPECT_EQ(json["disproved_report"]["address"], "198.51.100.1");
  EXPECT_EQ(json["disproved_report"]["reported_mtu"], 552);
  EXPECT_EQ(json["disproved_report"]["passing"], 1400);
}

TEST(PathJson, ANoAnswerHasNullsWhereNothingIsKnownAndSaysWhy) {
  ModelPathShape shape = FileServer();
  shape.destination_answers = false;
  const nlohmann::json json = nlohmann::json::parse(pathtext::ReportJson(Diagnose(shape)));
  EXPECT_EQ(json["verdict"], "no-answer");
  EXPECT_EQ(json["mtu"], nullptr);
  EXPECT_EQ(json["mss"], nullptr);
  EXPECT_EQ(json["narrowing"], nullptr);
  EXPECT_EQ(json["no_answer"]["reason"], "silent");
  EXPECT_TRUE(json["tunnels"].empty());
  EXPECT_GE(json["probes_lost"], 9);  // three rounds of three echoes
}

TEST(PathJson, AHostTextThatIsNotUtf8StillGivesValidJson) {
  const ModelPathShape shape = FileServer();
  ModelEngine engine(shape);
  const std::string host = "bad\xff\xfe name";
  const PathReport report = Diagnose(engine, shape, host.c_str());
  EXPECT_TRUE(nlohmann::json::accept(pathtext::ReportJson(report)));
}

}  // namespace
}  // namespace quarnel::testing
