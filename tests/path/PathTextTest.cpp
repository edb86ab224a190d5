// The words and the JSON of a report, for each verdict.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>

#include "ModelEngine.h"
#include "TestAddress.h"
#include "path/PathDiagnosis.h"
#include "pathtext/PathText.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using path::PathReport;

// fileserver.example.net behind three routers, the third narrowing to 1400.
ModelPathShape FileServer() {
  // Each router is pushed in path order, so routers[i] is hop i + 1 and the destination comes
  // after them as hop 4. The hop numbers and addresses expected throughout the tests follow from
  // this order.
  ModelPathShape shape;
  shape.destination = Address("192.0.2.10");
  for (const char* router : {"203.0.113.1", "203.0.113.2", "198.51.100.1"}) {
    ModelRouter hop;
    hop.address = Address(router);
    hop.delay = 3ms;
    shape.routers.push_back(hop);
  }
  // Only hop 3 gets a narrower outgoing link; the other two keep the default of ModelRouter. A
  // test that wants the limit elsewhere sets this field back to 1500 first, or this link still
  // caps the path.
  shape.routers[2].mtu_out = 1400;
  return shape;
}

// The caller owns the engine, so refusals set on it before the call (RefuseTcp, RefuseSockets)
// apply to the run. The report comes back by value and can outlive the engine.
PathReport Diagnose(ModelEngine& engine, const ModelPathShape& shape,
                    const char* host = "fileserver.example.net") {
  path::DiagnosisRequest request;
  request.host = host;
  request.address = shape.destination;
  // A fixed seed gives each run through this helper the same order seed, so a failing case can be
  // repeated.
  request.order_seed = 1;
  return path::RunDiagnosis(engine, request);
}

// For tests that need nothing set on the engine itself: each call builds a fresh one, so two runs
// on the same shape share no engine state.
PathReport Diagnose(const ModelPathShape& shape) {
  ModelEngine engine(shape);
  return Diagnose(engine, shape);
}

// For tests that drive PathDiagnosis step by step instead of through RunDiagnosis. The order seed
// stays at its default here, so these tests must not depend on the exact order of probes.
path::DiagnosisRequest FileServerRequest(const ModelPathShape& shape) {
  path::DiagnosisRequest request;
  request.host = "fileserver.example.net";
  request.address = shape.destination;
  return request;
}

// Steps a started diagnosis on until it has finished or `enough` holds.
template <class Enough>
void StepUntil(path::PathDiagnosis& diagnosis, ModelEngine& engine, Enough enough) {
  // Finished() is asked first, so the predicate is not called once the run is over, and a
  // predicate that already holds causes no step at all. The loop can end for either reason; a
  // caller that cares which one must ask Finished() afterwards.
  while (!diagnosis.Finished() && !enough()) {
    engine.Wait(diagnosis.NextWake());
    diagnosis.Advance(engine.Collect());
  }
}

// Splits on newlines without adding an empty entry for a final one: "a\nb\n" gives two lines,
// while "a\n\nb" gives three, the middle one empty. An empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // Without a further newline, end is npos and end - start is still a huge count, which substr
    // cuts to what is left. The next line then moves start to the end of the text and so ends the
    // loop.
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

TEST(PathText, ACleanPathReadsAsTheExampleDoes) {
  const PathReport report = Diagnose(FileServer());
  const std::vector<std::string> lines = Lines(pathtext::ReportText(report));
  // An ASSERT, since the checks below index up to lines[9] and would read past the vector if the
  // report were shorter.
  ASSERT_EQ(lines.size(), 10u) << pathtext::ReportText(report);
  EXPECT_EQ(lines[0], "Path MTU to fileserver.example.net (192.0.2.10) is 1400 bytes");
  EXPECT_EQ(lines[1], "  narrowed at hop 3, 198.51.100.1, which reports next-hop MTU 1400 bytes");
  // The payload is the packet less 28 bytes, 20 of IPv4 header and 8 of ICMP header: 1400 - 28 =
  // 1372 and 1401 - 28 = 1373. The two sizes differ by a single byte, which is what makes the MTU
  // exact.
  EXPECT_EQ(lines[2],
            "  confirmed: 1400-byte packets (1372-byte payloads) pass with don't fragment set, "
            "1401-byte packets (1373-byte payloads) do not");
  // The MSS takes off 40 bytes for the IPv4 and TCP headers, 1400 - 40 = 1360. Each tunnel MTU
  // takes off the overhead listed in the next line of the report: WireGuard 1400 - 60 = 1340, GRE
  // 1400 - 24 = 1376.
  EXPECT_EQ(lines[3], "  TCP MSS 1360 bytes; a WireGuard tunnel over this path: MTU 1340 bytes");
  EXPECT_EQ(lines[4],
            "  other tunnels: GRE 1376, IPIP 1380, VXLAN 1350 (overheads: WireGuard 60, GRE 24, "
            "IPIP 20, VXLAN 50 bytes)");
  // What to type, each line as it is typed, what it is for after a "#".
  EXPECT_EQ(lines[5], "  to use it:");
  // Only the part before the "#" is compared, so the explanation may be reworded without breaking
  // the test. If there is no such mark, find gives npos and substr keeps the whole line.
  EXPECT_EQ(lines[6].substr(0, lines[6].find("    #")), "    ip link set dev eth0 mtu 1400");
  EXPECT_EQ(lines[7].substr(0, lines[7].find("    #")), "    MTU = 1340");
  EXPECT_EQ(lines[8].substr(0, lines[8].find("    #")),
            "    nft add rule inet filter forward oifname eth0 tcp flags syn / syn,rst tcp option "
            "maxseg size set 1360");
  // The probe count and the time are read from the report, so a change in how many probes a run
  // takes does not break this line. The zero losses are fixed, as no router here drops packets
  // silently. The division by 1000 cuts off fractions of a millisecond.
  EXPECT_EQ(lines[9], std::to_string(report.probes_sent) + " probes, 0 lost, " +
                          std::to_string(report.duration.count() / 1000) + " ms");
}

TEST(PathText, EachVerdictSaysWhatItMeans) {
  struct Case {
    const char* name;
    // Runs twice per case on the same shape, with a different engine each time. An edit that
    // assigns a field has the same effect both times.
    std::function<void(ModelPathShape&, ModelEngine&)> make;
    // Each phrase is looked for anywhere in the whole report, not line by line. One that holds a
    // newline therefore also pins which lines follow each other.
    std::vector<std::string> phrases;
    // Texts that must not appear, mainly advice the result does not support. The default lets a
    // case leave the list out.
    std::vector<std::string> absent = {};
  };
  const std::vector<Case> cases = {
      {"black hole",
       [](ModelPathShape& s, ModelEngine&) {
         // Hop 3 still narrows to 1400 as well, but nothing larger gets past hop 2, so its reports
         // never come into play and the silence of hop 2 decides the verdict.
         s.routers[1].mtu_out = 1400;
         s.routers[1].reports_too_big = false;
       },
       {"Path MTU to fileserver.example.net (192.0.2.10) is 1400 bytes (a black hole above it)",
        "packets above 1400 bytes (payloads above 1372) vanish without an error from hop 3 on:\n"
        "  hop 2, 203.0.113.2, forwards no larger ones and says nothing",
        "confirmed: 1400-byte packets (1372-byte payloads) pass with don't fragment set, "
        "1401-byte packets (1373-byte payloads) vanish",
        "TCP MSS 1360", "TCP over this path stalls"}},
      // Every router forwards them, the host does not answer them: that
      // is all the echoes show, and nothing is advised on it.
      {"silent past the last router",
       [](ModelPathShape& s, ModelEngine&) {
         // With hop 3 widened, the limit of 1000 lies at the destination alone, where no router
         // can report it. The figures follow from it: payload 1000 - 28 = 972, MSS 1000 - 40 =
         // 960.
         s.routers[2].mtu_out = 1500;
         s.destination_mtu = 1000;
       },
       {"Echoes to fileserver.example.net (192.0.2.10) above 1000 bytes draw no answer (payloads "
        "above 972)\n",
        "  every router up to hop 3, 198.51.100.1, forwards them: the destination drops them, or "
        "the link into it does; echoes cannot tell which\n",
        "  if the link into it drops them, TCP stalls on full-size segments unless its MSS is "
        "clamped to 960 bytes;\n  a host that drops only large echoes still takes full-size TCP "
        "segments, and then nothing needs changing\n"},
       {"to use it", "TCP over this path stalls", "WireGuard"}},
      {"several ways",
       [](ModelPathShape& s, ModelEngine&) {
         // Hop 3 must be wide here, or 1500-byte packets would pass on neither way and there would
         // be no difference between the ways to find.
         s.routers[2].mtu_out = 1500;
         // A copy of hop 2, so it differs from it only in address and link MTU. It is added as
         // another way at the same hop, which is why the report names it as hop 2.
         ModelRouter narrow = s.routers[1];
         narrow.address = Address("203.0.113.22");
         narrow.mtu_out = 1400;
         s.routers[1].other_way.push_back(narrow);
       },
       {"Path MTU to fileserver.example.net (192.0.2.10) is 1400 bytes\n",
        "  some packets take a narrower way: hop 2, 203.0.113.22, reports next-hop MTU 1400 bytes, "
        "while 1500-byte packets pass on another way; the MTU to use is the narrowest\n"},
       {"changed", "nothing on the path narrows it"}},
      {"report of MTU 0",
       [](ModelPathShape& s, ModelEngine&) { s.routers[2].reported_mtu = 0; },
       {"  narrowed at hop 3, 198.51.100.1, which refuses larger packets but names no next-hop "
        "MTU (the MTU is what the echoes show)\n"},
       {"no router named its MTU"}},
      // A path this narrow takes no TCP segment of the smallest size every
      // host takes, and no WireGuard tunnel: neither is advised.
      {"narrower than TCP",
       [](ModelPathShape& s, ModelEngine&) { s.routers[2].mtu_out = 552; },
       {"  no TCP MSS: the path carries less than TCP's smallest segment (536 bytes) with its "
        "headers; no WireGuard tunnel over this path: it needs an MTU of 1280 bytes inside\n",
        "    ip link set dev eth0 mtu 552"},
       {"MTU = ", "maxseg"}},
      {"silent, the routers answering",
       [](ModelPathShape& s, ModelEngine&) { s.destination_answers = false; },
       {"Path MTU to fileserver.example.net (192.0.2.10) is at most 1400 bytes\n"
        "  reported by hop 3, 198.51.100.1, next-hop MTU 1400 bytes\n"
        "  not confirmed: the destination answered none of the probes: echoes, UDP, TCP to port "
        "443, TCP to "
        "port 80\n",
        "routers on the way answered"},
       {"to use it", "MSS"}},
      {"silent, TCP not sendable here",
       [](ModelPathShape& s, ModelEngine& e) {
         // The destination has to be silent as well for the report to list what was tried. The TCP
         // probes refused by the engine then move out of the "answered none" list into a line of
         // their own.
         s.destination_answers = false;
         e.RefuseTcp(EPERM);
       },
       {"  not confirmed: the destination answered none of the probes: echoes, UDP\n",
        "  TCP to port 443, TCP to port 80: this host could not send them (TCP needs root or the "
        "prober)\n"}},
      {"echoes dropped, UDP answered",
       [](ModelPathShape& s, ModelEngine&) { s.answers_echoes = false; },
       {"Path MTU to fileserver.example.net (192.0.2.10) is 1400 bytes",
        "  probed with UDP: echoes drew no answer from the destination within "}},
      {"silent, and the routers too",
       [](ModelPathShape& s, ModelEngine&) {
         // Both kinds of router answer are turned off. If the too-big reports were left on, the
         // run would still learn an upper bound, as in the case "silent, the routers answering".
         s.destination_answers = false;
         for (ModelRouter& router : s.routers) {
           router.answers_time_exceeded = false;
           router.reports_too_big = false;
         }
       },
       {"No answer from fileserver.example.net (192.0.2.10): nothing can be concluded",
        "no echo drew a reply or an error within 3000 ms", "try: a longer --timeout"}},
      {"unreachable",
       [](ModelPathShape& s, ModelEngine&) { s.routers[1].unreachable = true; },
       {"fileserver.example.net (192.0.2.10) is unreachable: 203.0.113.2 reports that it cannot "
        "reach it",
        "try: the route to it (ip route get 192.0.2.10)"}},
      {"no socket",
       [](ModelPathShape&, ModelEngine& e) { e.RefuseSockets(EPERM); },
       {"Cannot send echoes to fileserver.example.net (192.0.2.10): no ICMP socket could be "
        "opened: Operation not permitted",
        "0 probes, ", " refused by this host, 0 lost"}},
      {"wrong report",
       [](ModelPathShape& s, ModelEngine&) { s.routers[2].reported_mtu = 552; },
       {"Path MTU to fileserver.example.net (192.0.2.10) is 1400 bytes\n",
        "  hop 3, 198.51.100.1, reports next-hop MTU 552, but 1400-byte datagrams pass\n"}},
      {"out of budget",
       [](ModelPathShape& s, ModelEngine&) {
         // Hop 3 drops larger packets without a word while hop 1 loses 60 percent of the traffic,
         // so a missing answer says little about size. Telling the two apart takes more probes
         // than the run may send.
         s.routers[2].reports_too_big = false;
         s.routers[0].loss_percent = 60;
       },
       {"the run reached its budget (600 probes, 25 s) before it could confirm more\n"}},
      {"rewritten replies",
       [](ModelPathShape& s, ModelEngine&) { s.reply_from = Address("192.0.2.99"); },
       {"the replies come from 192.0.2.99"}},
      {"not honoured",
       [](ModelPathShape& s, ModelEngine&) {
         // The routers are all widened to 9000 so that none of them limits the path. What remains
         // is the 1500 bytes of the host's own link, with payloads of 1500 - 28 = 1472.
         s.local_ignores_dont_fragment = true;
         for (ModelRouter& router : s.routers)
           router.mtu_out = 9000;
       },
       {"Path MTU to fileserver.example.net (192.0.2.10) is 1500 bytes (don't fragment is not "
        "honoured)",
        "though this host's own link carries 1500-byte packets (1472-byte payloads) at most"}},
  };
  for (const Case& c : cases) {
    // The shape first (the engine is made from it), then the engine itself.
    ModelPathShape shape = FileServer();
    // This engine never runs a diagnosis; it is there because make takes one. The edits to the
    // shape have to be in place before the engine that does run is built.
    ModelEngine unused(shape);
    c.make(shape, unused);
    ModelEngine engine(shape);
    c.make(shape, engine);
    const std::string text = pathtext::ReportText(Diagnose(engine, shape));
    // EXPECT rather than ASSERT, so one run shows every missing phrase of every case, each with
    // the full text beside it.
    for (const std::string& phrase : c.phrases)
      EXPECT_NE(text.find(phrase), std::string::npos) << c.name << ": " << phrase << "\n" << text;
    for (const std::string& phrase : c.absent)
      EXPECT_EQ(text.find(phrase), std::string::npos) << c.name << ": " << phrase << "\n" << text;
  }
}

// A reply that lacks only the scope the request named comes from the host
// itself: no word of a NAT. A broadcast address, which the system refuses to
// send to, is named as such rather than as a permission.
TEST(PathText, SaysNothingOfAScopeAndNamesABroadcast) {
  // The request names scope 1 and the reply comes without a scope, while the address bytes are the
  // same. An exact comparison would take this for another host and fill in replier.
  ModelPathShape shape = FileServer();
  shape.destination = Address("fe80::10%1");
  shape.reply_from = Address("fe80::10");
  ModelEngine engine(shape);
  const PathReport scoped = Diagnose(engine, shape, "fe80::10%1");
  EXPECT_FALSE(scoped.replier.has_value());
  EXPECT_EQ(pathtext::ReportText(scoped).find("the replies come from"), std::string::npos)
      << pathtext::ReportText(scoped);

  // Filled in by hand instead of by a run: the text depends only on the address and on the EACCES
  // stored in the verdict. The plain system message for that error would be "Permission denied",
  // which the last check rules out.
  PathReport refused;
  refused.request.host = "198.18.1.255";
  refused.request.address = Address("198.18.1.255");
  refused.verdict.kind = path::VerdictKind::kNoAnswer;
  refused.verdict.reason = path::NoAnswerReason::kLocalError;
  refused.verdict.error_number = EACCES;
  const std::string text = pathtext::ReportText(refused);
  EXPECT_NE(text.find("cannot be probed: the system sends no echo to it (a broadcast address)"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Permission denied"), std::string::npos) << text;
}

TEST(PathText, ALiteralAddressIsNotSaidTwice) {
  // The host text equals the address here, so the first line must leave out the address in
  // brackets that it shows after a name.
  const PathReport report = [] {
    const ModelPathShape shape = FileServer();
    ModelEngine engine(shape);
    return Diagnose(engine, shape, "192.0.2.10");
  }();
  EXPECT_EQ(Lines(pathtext::ReportText(report))[0], "Path MTU to 192.0.2.10 is 1400 bytes");
}

TEST(PathText, TheProgressLineSaysWhereTheRunIs) {
  const ModelPathShape shape = FileServer();
  ModelEngine engine(shape);
  path::PathDiagnosis diagnosis(engine, FileServerRequest(shape));
  diagnosis.Start();
  // No answer has been collected yet, only Start() has run. The number of probes is taken from the
  // report because the size of the first burst is not what is tested.
  EXPECT_EQ(pathtext::ProgressLine(diagnosis.Report()),
            "path fileserver.example.net (192.0.2.10): waiting for an echo (" +
                std::to_string(diagnosis.Report().probes_sent) + " probes, 0 lost)");
  // A predicate that never holds runs the diagnosis to its end.
  StepUntil(diagnosis, engine, [] { return false; });
  EXPECT_NE(pathtext::ProgressLine(diagnosis.Report())
                .find("done, 1400-byte packets pass, 1401-byte ones do not"),
            std::string::npos);
  EXPECT_NE(pathtext::ReportText(diagnosis.Report()).find("Path MTU"), std::string::npos);
}

TEST(PathJson, HoldsTheVerdictTheHopsThatMatterAndTheCounts) {
  ModelPathShape shape = FileServer();
  // Replies from another address than the one probed are what fills the replier field checked
  // below.
  shape.reply_from = Address("192.0.2.99");
  const PathReport report = Diagnose(shape);
  // parse throws on malformed output, which fails the test. As json is const, operator[] cannot
  // add a missing key, so each key read below must really be in the output, even where null is
  // expected.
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
  // Three routers come first, so the destination is hop 4.
  EXPECT_EQ(json["hops"][1]["ttl"], 4);
  EXPECT_EQ(json["hops"][1]["mtu"], nullptr);
  ASSERT_EQ(json["tunnels"].size(), 4u);
  EXPECT_EQ(json["tunnels"][0]["name"], "WireGuard");
  EXPECT_EQ(json["tunnels"][0]["mtu"], 1340);
  EXPECT_EQ(json["probes_sent"], report.probes_sent);
  EXPECT_EQ(json["probes_lost"], 0);
  EXPECT_GT(json["duration_ms"].get<double>(), 0.0);
  // The fields for special findings are present in an ordinary report too, as null or false, so a
  // reader of the JSON need not test whether the key exists.
  EXPECT_EQ(json["disproved_report"], nullptr);
  EXPECT_EQ(json["out_of_budget"], false);
  EXPECT_EQ(json["beyond_last_router"], false);
  EXPECT_EQ(json["several_ways"], nullptr);
  EXPECT_EQ(json["narrowing"]["mtu_unreported"], false);
}

TEST(PathJson, SaysWhatTheEchoesShowAndAdvisesOnlyWhatTheyStandBy) {
  // Several ways: the narrower one's router and MTU, and what passed on
  // another way.
  ModelPathShape ways = FileServer();
  ways.routers[2].mtu_out = 1500;
  ModelRouter narrow = ways.routers[1];
  narrow.address = Address("203.0.113.22");
  narrow.mtu_out = 1400;
  ways.routers[1].other_way.push_back(narrow);
  nlohmann::json json = nlohmann::json::parse(pathtext::ReportJson(Diagnose(ways)));
  EXPECT_EQ(json["verdict"], "path-mtu");
  EXPECT_EQ(json["mtu"], 1400);
  EXPECT_EQ(json["several_ways"]["narrower"]["address"], "203.0.113.22");
  EXPECT_EQ(json["several_ways"]["narrower"]["ttl"], 2);
  EXPECT_EQ(json["several_ways"]["narrower"]["mtu"], 1400);
  EXPECT_EQ(json["several_ways"]["wider_passing"], 1500);
  // Seeing two sizes pass on one path is put down to parallel ways, not to a path whose MTU
  // changed during the run.
  EXPECT_EQ(json["previous_mtu"], nullptr);

  // Silent past the last router: the figures, no advice.
  ModelPathShape picky = FileServer();
  picky.routers[2].mtu_out = 1500;
  picky.destination_mtu = 1000;
  json = nlohmann::json::parse(pathtext::ReportJson(Diagnose(picky)));
  // The verdict is the same as for a black hole between routers; beyond_last_router tells the two
  // apart. The narrowing hop is then the last router known to forward the larger packets, hop 3.
  EXPECT_EQ(json["verdict"], "black-hole");
  EXPECT_EQ(json["beyond_last_router"], true);
  EXPECT_EQ(json["largest_passing"], 1000);
  EXPECT_EQ(json["narrowing"]["ttl"], 3);
  EXPECT_EQ(json["mss"], nullptr);
  EXPECT_TRUE(json["advice"].empty());
  EXPECT_TRUE(json["tunnels"].empty());

  // A router that named no MTU is named with what the echoes showed.
  ModelPathShape zero = FileServer();
  zero.routers[2].reported_mtu = 0;
  json = nlohmann::json::parse(pathtext::ReportJson(Diagnose(zero)));
  EXPECT_EQ(json["narrowing"]["address"], "198.51.100.1");
  // The router's own figure was 0, so this 1400 comes from the echoes, and mtu_unreported marks it
  // as such.
  EXPECT_EQ(json["narrowing"]["mtu"], 1400);
  EXPECT_EQ(json["narrowing"]["mtu_unreported"], true);

  // Narrower than TCP's smallest segment: no MSS, no WireGuard MTU.
  ModelPathShape narrowest = FileServer();
  narrowest.routers[2].mtu_out = 552;
  json = nlohmann::json::parse(pathtext::ReportJson(Diagnose(narrowest)));
  EXPECT_EQ(json["mtu"], 552);
  // 552 - 40 = 512 is below 536, so there is no MSS. For WireGuard 552 - 60 = 492 is below 1280:
  // its entry stays in the list, but with a null MTU.
  EXPECT_EQ(json["mss"], nullptr);
  EXPECT_EQ(json["tunnels"][0]["name"], "WireGuard");
  EXPECT_EQ(json["tunnels"][0]["mtu"], nullptr);
  for (const nlohmann::json& advice : json["advice"])
    EXPECT_EQ(advice["kind"], "interface-mtu");
}

TEST(PathJson, AReportThatTheEchoesOverruledIsNamedWithWhatPassed) {
  ModelPathShape shape = FileServer();
  // The router claims 552 but still forwards 1400, since reported_mtu changes only what it says.
  // The passing echoes win, and the claim is kept apart in disproved_report.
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
  // The destination answers nothing, the routers do: their hops and the
  // bound their report sets, unconfirmed and advised on nowhere.
  const nlohmann::json kept = nlohmann::json::parse(pathtext::ReportJson(Diagnose(shape)));
  EXPECT_EQ(kept["verdict"], "destination-silent");
  // Here mtu is only an upper bound taken from the report of hop 3. That is why confirmed is false
  // and neither an MSS nor tunnel MTUs are derived from it.
  EXPECT_EQ(kept["mtu"], 1400);
  EXPECT_EQ(kept["confirmed"], false);
  EXPECT_EQ(kept["mss"], nullptr);
  EXPECT_TRUE(kept["tunnels"].empty());
  EXPECT_EQ(kept["narrowing"]["ttl"], 3);
  // Echoes, UDP, TCP to port 443 and TCP to port 80.
  EXPECT_EQ(kept["protocols_tried"].size(), 4u);
  EXPECT_FALSE(kept["hops"].empty());
  // Nothing at all answers: nothing is known.
  for (ModelRouter& router : shape.routers) {
    router.answers_time_exceeded = false;
    router.reports_too_big = false;
  }
  const nlohmann::json json = nlohmann::json::parse(pathtext::ReportJson(Diagnose(shape)));
  EXPECT_EQ(json["verdict"], "no-answer");
  EXPECT_EQ(json["mtu"], nullptr);
  EXPECT_EQ(json["mss"], nullptr);
  EXPECT_EQ(json["narrowing"], nullptr);
  EXPECT_EQ(json["no_answer"]["reason"], "silent");
  EXPECT_TRUE(json["tunnels"].empty());
  EXPECT_GE(json["probes_lost"], 9);  // three rounds of three echoes
}

TEST(PathJson, CarriesEveryProbeThatReachedTheWire) {
  // A black hole: probes of every outcome, lost ones among them.
  ModelPathShape shape = FileServer();
  shape.routers[2].reports_too_big = false;
  const PathReport report = Diagnose(shape);
  const nlohmann::json json = nlohmann::json::parse(pathtext::ReportJson(report));
  const nlohmann::json& probes = json["probes"];
  // The loop below pairs each JSON probe with a sent record and has no bounds check of its own, so
  // it relies on the JSON holding no more probes than were sent.
  ASSERT_EQ(probes.size(), json["probes_sent"].get<std::size_t>());
  std::size_t timeouts = 0;
  std::size_t record = 0;
  for (const nlohmann::json& probe : probes) {
    // The report also keeps records of probes that were not sent, and the JSON leaves them out.
    // With records sent, unsent, sent, the second JSON probe belongs to record 2.
    while (!report.probes[record].sent)
      ++record;
    const path::ProbeRecord& sent = report.probes[record++];
    EXPECT_EQ(probe["size"], sent.packet_size);
    EXPECT_EQ(probe["ttl"], sent.ttl);
    const bool lost = probe["outcome"] == "timeout";
    timeouts += lost ? 1 : 0;
    // No answer, no round trip and no replier: nothing came back to time.
    EXPECT_EQ(probe["round_trip_ms"].is_null(), lost) << probe.dump();
    if (lost) {
      EXPECT_TRUE(probe["replier"].is_null());
    }
    // Only a reply must come from the destination; other answers, such as a router's error, carry
    // the address of whoever sent them.
    if (probe["outcome"] == "reply") {
      EXPECT_EQ(probe["replier"], "192.0.2.10");
    }
  }
  EXPECT_EQ(timeouts, json["probes_lost"].get<std::size_t>());
  // Makes sure the black hole did cause losses, or the checks on lost probes above would have
  // tested nothing.
  EXPECT_GT(timeouts, 0u);
}

TEST(PathJson, AdvisesWhatToTypeForTheInterfaceTheProbesLeftBy) {
  ModelPathShape shape = FileServer();
  shape.interface_name = "enp3s0";
  nlohmann::json json = nlohmann::json::parse(pathtext::ReportJson(Diagnose(shape)));
  EXPECT_EQ(json["interface"], "enp3s0");
  ASSERT_EQ(json["advice"].size(), 3u);
  EXPECT_EQ(json["advice"][0]["text"], "ip link set dev enp3s0 mtu 1400");
  EXPECT_EQ(json["advice"][1]["text"], "MTU = 1340");
  EXPECT_EQ(json["advice"][2]["kind"], "mss-clamp");

  // A name that a shell would read otherwise is not put into a command; nor
  // is an interface line given where the link itself is the limit.
  shape.interface_name = "eth0;reboot";
  json = nlohmann::json::parse(pathtext::ReportJson(Diagnose(shape)));
  EXPECT_EQ(json["advice"][0]["text"], "ip link set dev IFACE mtu 1400");
  // The nftables rule names the interface too, so it must not carry the unsuitable name either.
  EXPECT_EQ(json["advice"][2]["text"].get<std::string>().find("reboot"), std::string::npos);
  // The interface now has the same MTU as the path, so there is nothing to lower on it and the
  // WireGuard line moves up to first place.
  shape.interface_mtu = 1400;
  json = nlohmann::json::parse(pathtext::ReportJson(Diagnose(shape)));
  EXPECT_EQ(json["advice"][0]["kind"], "wireguard-mtu");

  // Without an answer from the destination the MTU is only a bound, and no command is advised on a
  // bound.
  shape.destination_answers = false;
  json = nlohmann::json::parse(pathtext::ReportJson(Diagnose(shape)));
  EXPECT_TRUE(json["advice"].empty());

  // Nothing a protocol cannot take: no IPv6 interface below 1280 bytes
  // (what a run out of budget may give, unconfirmed), no MSS below TCP's
  // smallest segment, no WireGuard MTU below 1280.
  path::PathReport narrow;
  narrow.request.address = Address("fd00::10");
  narrow.interface_name = "eth0";
  narrow.interface_mtu = 1500;
  narrow.verdict.kind = path::VerdictKind::kPathMtu;
  narrow.verdict.mtu = 1000;
  json = nlohmann::json::parse(pathtext::ReportJson(narrow));
  ASSERT_EQ(json["advice"].size(), 1u) << json["advice"].dump();
  EXPECT_EQ(json["advice"][0]["kind"], "mss-clamp");
  // IPv6 and TCP headers take 40 + 20 bytes, so 1000 - 60 = 940. That is above 536, which leaves
  // the MSS clamp as the only advice that holds.
  EXPECT_EQ(json["mss"], 940);
  narrow.request.address = Address("192.0.2.10");
  // On IPv4 it is the other way round: 500 - 40 = 460 is too small for an MSS, but the interface
  // may be set to 500, so only that line remains.
  narrow.verdict.mtu = 500;
  json = nlohmann::json::parse(pathtext::ReportJson(narrow));
  ASSERT_EQ(json["advice"].size(), 1u) << json["advice"].dump();
  EXPECT_EQ(json["advice"][0]["kind"], "interface-mtu");
  EXPECT_EQ(json["mss"], nullptr);
}

TEST(PathJson, UnreachableAndCannotSendAreVerdictsOfTheirOwn) {
  ModelPathShape shape = FileServer();
  shape.routers[1].unreachable = true;
  nlohmann::json json = nlohmann::json::parse(pathtext::ReportJson(Diagnose(shape)));
  EXPECT_EQ(json["verdict"], "unreachable");
  EXPECT_EQ(json["no_answer"]["reason"], "unreachable");
  // The reporter is hop 2, the router marked unreachable, not the destination.
  EXPECT_EQ(json["no_answer"]["reporter"], "203.0.113.2");

  const ModelPathShape plain = FileServer();
  ModelEngine engine(plain);
  engine.RefuseSockets(EPERM);
  json = nlohmann::json::parse(pathtext::ReportJson(Diagnose(engine, plain)));
  EXPECT_EQ(json["verdict"], "cannot-send");
  EXPECT_EQ(json["no_answer"]["reason"], "no-socket");
  EXPECT_EQ(json["no_answer"]["errno"], EPERM);
  // Probes the host itself refused do not count as sent, so the list of probes is empty too.
  EXPECT_EQ(json["probes_sent"], 0);
  EXPECT_TRUE(json["probes"].empty());
}

TEST(PathJson, AStoppedRunNamesTheNarrowingHopItsHopsShow) {
  const ModelPathShape shape = FileServer();
  ModelEngine engine(shape);
  path::PathDiagnosis diagnosis(engine, FileServerRequest(shape));
  diagnosis.Start();
  // Until a router has reported its link; then stop.
  StepUntil(diagnosis, engine, [&] {
    // Report() is asked again at every step, so the predicate sees the hops found so far.
    const std::vector<path::Hop>& hops = diagnosis.Report().hops;
    return std::any_of(hops.begin(), hops.end(),
                       [](const path::Hop& hop) { return hop.role == path::HopRole::kNarrowing; });
  });
  // StepUntil also returns when the run is over. This makes sure it stopped because of the
  // narrowing hop, while there was still a run to stop.
  ASSERT_FALSE(diagnosis.Finished());
  diagnosis.Stop();
  const PathReport& report = diagnosis.Report();
  ASSERT_EQ(report.verdict.kind, path::VerdictKind::kStopped);
  const nlohmann::json json = nlohmann::json::parse(pathtext::ReportJson(report));
  // Starts as false, so the test also fails if no hop has the narrowing role. The whole JSON
  // objects are compared, not just the address.
  bool agreed = false;
  for (const nlohmann::json& hop : json["hops"]) {
    if (hop["role"] == "narrowing")
      agreed = agreed || hop == json["narrowing"];
  }
  EXPECT_TRUE(agreed) << json.dump(2);
  EXPECT_NE(pathtext::ReportText(report).find("so far: narrowed at hop 3, 198.51.100.1"),
            std::string::npos)
      << pathtext::ReportText(report);
}

TEST(PathJson, AHostTextThatIsNotUtf8StillGivesValidJson) {
  const ModelPathShape shape = FileServer();
  ModelEngine engine(shape);
  // The bytes 0xff and 0xfe occur in no valid UTF-8 text, and by default nlohmann's dump throws on
  // such a string. The space after \xfe also ends the escape, which would otherwise take in
  // further hex digits.
  const std::string host = "bad\xff\xfe name";
  const PathReport report = Diagnose(engine, shape, host.c_str());
  // accept returns false on malformed text instead of throwing. Only validity is checked, not what
  // the bad bytes turn into.
  EXPECT_TRUE(nlohmann::json::accept(pathtext::ReportJson(report)));
}

}  // namespace
}  // namespace quarnel::testing
