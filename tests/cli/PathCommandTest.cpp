// quarnel-cli path: its options, and the command on a modelled path.
#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ModelEngine.h"
#include "TestAddress.h"
#include "cli/Commands.h"
#include "cli/PathCommand.h"

namespace quarnel::cli {
namespace {

using namespace std::chrono_literals;
using testing::ModelEngine;
using testing::ModelPathShape;
using testing::ModelRouter;

// Takes the vector by value so that a test can hand over a braced list of arguments. The elements
// are views into string literals, which live for the whole program, so nothing in the result can
// be left pointing at freed text.
PathArguments Parse(std::vector<std::string_view> args) {
  return ParsePathArguments(args);
}

TEST(PathArguments, ReadsTheHostTheFamilyJsonAndTheTimeout) {
  struct Case {
    std::vector<std::string_view> args;
    FamilyChoice family;
    bool json;
    int timeout_ms;
  };
  // The host may stand before or after the options, and a timeout may follow as its own argument
  // or after an equals sign. Rows without a timeout expect the default of 3000 ms; the last row
  // takes 1, the least value that is accepted.
  const Case cases[] = {
      {{"example.net"}, FamilyChoice::kAny, false, 3000},
      {{"-4", "example.net"}, FamilyChoice::kIPv4Only, false, 3000},
      {{"example.net", "-6", "--json"}, FamilyChoice::kIPv6Only, true, 3000},
      {{"--timeout", "250", "example.net"}, FamilyChoice::kAny, false, 250},
      {{"example.net", "--timeout=1"}, FamilyChoice::kAny, false, 1},
  };
  for (const Case& c : cases) {
    const PathArguments parsed = Parse(c.args);
    ASSERT_EQ(parsed.action, PathArguments::Action::kRun) << parsed.text;
    EXPECT_EQ(parsed.options.host, "example.net");
    EXPECT_EQ(parsed.options.family, c.family);
    EXPECT_EQ(parsed.options.json, c.json);
    EXPECT_EQ(parsed.options.timeout, std::chrono::milliseconds(c.timeout_ms));
  }
}

TEST(PathArguments, RefusesWrongUsageWithAMessage) {
  // Each list breaks one rule: no host, an empty host, two hosts, both families at once, a timeout
  // without its value, a value below or just above the range of 1 to 600000, a value with a unit,
  // and an unknown option.
  const std::vector<std::vector<std::string_view>> cases = {
      {},
      {""},
      {"a", "b"},
      {"-4", "-6", "example.net"},
      {"example.net", "--timeout"},
      {"example.net", "--timeout", "0"},
      {"example.net", "--timeout", "600001"},
      {"example.net", "--timeout", "12ms"},
      {"example.net", "--bogus"},
  };
  for (const auto& args : cases) {
    const PathArguments parsed = Parse(args);
    // The label of a failure is the last argument. The first list has none, and back() on an empty
    // vector is undefined, hence the test for empty.
    EXPECT_EQ(parsed.action, PathArguments::Action::kUsageError)
        << (args.empty() ? "(none)" : std::string(args.back()));
    EXPECT_FALSE(parsed.text.empty());
  }
  // Help wins even where the rest of the line would be a valid run.
  EXPECT_EQ(Parse({"example.net", "--help"}).action, PathArguments::Action::kHelp);
}

TEST(PathArguments, SaysWhatIsWrongWithATimeout) {
  struct Case {
    const char* value;
    const char* said;
  };
  // The digits are checked before the range, so -5 is refused for its minus sign and not for being
  // below 1. 99999999999 is all digits but too large for 32 bits; it still has to get the range
  // message, with the value quoted as it was typed.
  const Case cases[] = {
      {"abc", "--timeout takes digits only (0-9), got 'abc'"},
      {"12ms", "--timeout takes digits only (0-9), got '12ms'"},
      {"-5", "--timeout takes digits only (0-9), got '-5'"},
      {"0", "--timeout takes a number from 1 to 600000, got '0'"},
      {"99999999999", "--timeout takes a number from 1 to 600000, got '99999999999'"},
  };
  for (const Case& c : cases) {
    const PathArguments parsed = Parse({"example.net", "--timeout", c.value});
    EXPECT_EQ(parsed.action, PathArguments::Action::kUsageError) << c.value;
    EXPECT_NE(parsed.text.find(c.said), std::string::npos) << parsed.text;
  }
}

TEST(PathArguments, ReadsTheSpeedAndItsTime) {
  const PathArguments plain = Parse({"example.net"});
  EXPECT_FALSE(plain.options.speed);
  // The time has its default of 15 s even when no speed run is asked for.
  EXPECT_EQ(plain.options.speed_time, 15s);
  const PathArguments speed = Parse({"example.net", "--speed", "--speed-time", "60"});
  ASSERT_EQ(speed.action, PathArguments::Action::kRun) << speed.text;
  EXPECT_TRUE(speed.options.speed);
  EXPECT_EQ(speed.options.speed_time, 60s);
  // 0 and 601 fail as numbers, 5s and -1 for a character that is no digit.
  for (const char* wrong : {"0", "601", "5s", "-1"}) {
    const PathArguments parsed = Parse({"example.net", "--speed", "--speed-time", wrong});
    EXPECT_EQ(parsed.action, PathArguments::Action::kUsageError) << wrong;
  }
}

// The base path of the command tests: two routers and then the destination, so hops 1, 2 and 3.
// Tests that need another path change the copy they get, and many expected texts rest on these
// addresses and on the 1400.
ModelPathShape Narrowing() {
  ModelPathShape shape;
  shape.destination = Address("192.0.2.10");
  for (const char* router : {"203.0.113.1", "198.51.100.1"}) {
    ModelRouter hop;
    hop.address = Address(router);
    shape.routers.push_back(hop);
  }
  // Index 1 is hop 2, which is why the reports name 1400 bytes and a narrowing at ttl 2.
  shape.routers[1].mtu_out = 1400;
  return shape;
}

struct Ran {
  int status;
  std::string out;
  std::string err;
};

// Runs the command with both output streams caught in strings. The engine comes by reference so
// that the caller can look afterwards at what was put on its wire. A null interrupt means that no
// stop signal can reach the run.
Ran RunOn(ModelEngine& engine, PathOptions options, bool progress = false,
          volatile std::sig_atomic_t* interrupt = nullptr) {
  std::ostringstream out;
  std::ostringstream err;
  PathTerminal terminal{out, err, progress, interrupt, "quarnel-cli"};
  const int status = RunPath(options, engine, terminal);
  return {status, out.str(), err.str()};
}

// These options do not pass through the parser, so everything but the host keeps the default that
// PathOptions itself gives.
PathOptions For(const char* host) {
  PathOptions options;
  options.host = host;
  return options;
}

TEST(PathCommand, PrintsTheReportAndExitsZeroWithAVerdict) {
  ModelEngine engine(Narrowing());
  const Ran ran = RunOn(engine, For("192.0.2.10"));
  EXPECT_EQ(ran.status, kExitDone);
  // Searching backwards from position 0 can only match at the very start, so this checks a prefix
  // and leaves the rest of the report free.
  EXPECT_EQ(ran.out.rfind("Path MTU to 192.0.2.10 is 1400 bytes\n", 0), 0u) << ran.out;
  EXPECT_EQ(ran.err, "");
}

// A link-local address without its interface: no echo can leave for it, and
// the user is told how to give one, as ping tells it.
TEST(PathCommand, ALinkLocalAddressWithoutItsInterfaceIsExplainedAndNotProbed) {
  ModelEngine engine(Narrowing());
  const Ran ran = RunOn(engine, For("fe80::1"));
  EXPECT_EQ(ran.status, kExitFailed);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err,
            "quarnel-cli: path: fe80::1 is a link-local address, which needs the interface it is "
            "on: use: address%<ifname|scope-id>, e.g. fe80::1%eth0\n");
  // An empty wire shows that the address was refused before probing, not after echoes that failed.
  EXPECT_TRUE(engine.Wire().empty());
}

TEST(PathCommand, JsonIsOneObjectOnStdout) {
  ModelEngine engine(Narrowing());
  PathOptions options = For("192.0.2.10");
  options.json = true;
  const Ran ran = RunOn(engine, options);
  EXPECT_EQ(ran.status, kExitDone);
  ASSERT_FALSE(ran.out.empty());
  EXPECT_EQ(ran.out.back(), '\n');
  // The parser throws on anything but white space after the first value, so a second object or a
  // stray line of text on stdout fails the test.
  const nlohmann::json json = nlohmann::json::parse(ran.out);
  EXPECT_EQ(json["mtu"], 1400);
  EXPECT_EQ(json["narrowing"]["ttl"], 2);
}

// The path above with a 2 Mbit/s link into its second hop.
ModelPathShape SlowSecondLink() {
  ModelPathShape shape = Narrowing();
  // All three links are made fast first and the second one slowed afterwards; in the other order
  // the loop would overwrite the slow link.
  for (ModelRouter& router : shape.routers)
    router.link_bps = 10e9;
  shape.last_link_bps = 10e9;
  shape.routers[1].link_bps = 2e6;
  return shape;
}

TEST(PathCommand, WithSpeedAddsTheLinksAfterTheReportAndTheBottleneckLine) {
  ModelEngine engine(SlowSecondLink());
  PathOptions options = For("192.0.2.10");
  options.speed = true;
  const Ran ran = RunOn(engine, options, true);
  EXPECT_EQ(ran.status, kExitDone);
  EXPECT_EQ(ran.out.rfind("Path MTU to 192.0.2.10 is 1400 bytes\n", 0), 0u) << ran.out;
  EXPECT_NE(ran.out.find("\nLink speeds (16 sizes of 64 to 1400 bytes"), std::string::npos)
      << ran.out;
  EXPECT_NE(ran.out.find("    1  203.0.113.1              faster than "), std::string::npos)
      << ran.out;
  // The text ends at 2.0 because the speed is an estimate: further digits may vary, but 1.9 or 2.1
  // would fail.
  EXPECT_NE(ran.out.find("    2  198.51.100.1             2.0"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("Bottleneck: the link into hop 2 (198.51.100.1), "), std::string::npos)
      << ran.out;
  EXPECT_NE(ran.err.find("\rLink speeds: "), std::string::npos) << ran.err;
  // The last four bytes are a carriage return and the three-byte sequence that erases to the end
  // of the line, so no progress text stays on the terminal.
  EXPECT_EQ(ran.err.substr(ran.err.size() - 4), "\r\033[K");
}

TEST(PathCommand, SpeedJsonListsEveryHopWithItsLinkAndTheBottleneck) {
  ModelEngine engine(SlowSecondLink());
  PathOptions options = For("192.0.2.10");
  options.speed = true;
  options.json = true;
  const Ran ran = RunOn(engine, options);
  const nlohmann::json json = nlohmann::json::parse(ran.out);
  EXPECT_EQ(json["mtu"], 1400);
  const nlohmann::json& hops = json["hops"];
  // Two routers and the destination. The test must stop here on another size, since indexing a
  // constant JSON array past its end is undefined.
  ASSERT_EQ(hops.size(), 3u) << json.dump(2);
  for (int ttl = 1; ttl <= 3; ++ttl)
    EXPECT_EQ(hops[ttl - 1]["ttl"], ttl);
  // The narrowing hop keeps what the report said of it.
  EXPECT_EQ(hops[1]["role"], "narrowing");
  EXPECT_EQ(hops[2]["role"], "destination");
  // A link too fast to be measured has no capacity, only a lower bound; the slow link below has it
  // the other way round, a capacity and a null bound.
  EXPECT_TRUE(hops[0]["link_capacity_bps"].is_null());
  EXPECT_GT(hops[0]["link_faster_than_bps"].get<double>(), 100e6);
  const double capacity = hops[1]["link_capacity_bps"].get<double>();
  EXPECT_NEAR(capacity, 2e6, 0.1e6);
  // The low and high ends must enclose the modelled 2 Mbit/s, while the estimate itself may be off
  // by 5 percent, from 1.9 to 2.1 Mbit/s.
  EXPECT_LE(hops[1]["link_capacity_low_bps"].get<double>(), 2e6);
  EXPECT_GE(hops[1]["link_capacity_high_bps"].get<double>(), 2e6);
  EXPECT_TRUE(hops[1]["link_faster_than_bps"].is_null());
  const nlohmann::json& bottleneck = json["bottleneck"];
  EXPECT_EQ(bottleneck["ttl"], 2);
  EXPECT_EQ(bottleneck["address"], "198.51.100.1");
  // The bottleneck has to repeat the figures of hop 2 exactly, so the two places can be compared
  // without a tolerance.
  EXPECT_EQ(bottleneck["capacity_bps"], hops[1]["link_capacity_bps"]);
  EXPECT_EQ(bottleneck["low_bps"], hops[1]["link_capacity_low_bps"]);
  EXPECT_EQ(bottleneck["high_bps"], hops[1]["link_capacity_high_bps"]);

  // Fast links only: no bottleneck, said as null.
  ModelPathShape fast = SlowSecondLink();
  fast.routers[1].link_bps = 10e9;
  ModelEngine fast_engine(fast);
  const nlohmann::json none = nlohmann::json::parse(RunOn(fast_engine, options).out);
  // The key must be there with a null value. Looking it up in a constant object is only defined
  // when it exists, and a missing key would be a different answer to a reader of the JSON.
  EXPECT_TRUE(none.contains("bottleneck"));
  EXPECT_TRUE(none["bottleneck"].is_null());
}

TEST(PathCommand, WithoutAPathMtuSpeedSaysItMeasuredNothing) {
  ModelPathShape silent = Narrowing();
  silent.destination_answers = false;
  ModelEngine engine(silent);
  PathOptions options = For("192.0.2.10");
  options.timeout = 200ms;
  options.speed = true;
  const Ran ran = RunOn(engine, options);
  // The missing verdict decides the exit status, though the report and the line on speed still go
  // to stdout.
  EXPECT_EQ(ran.status, kExitFailed);
  EXPECT_NE(ran.out.find("Link speeds: not measured: no path MTU to probe up to.\n"),
            std::string::npos)
      << ran.out;
}

TEST(PathCommand, WithoutAVerdictExitsOne) {
  ModelPathShape silent = Narrowing();
  silent.destination_answers = false;
  ModelEngine engine(silent);
  PathOptions options = For("192.0.2.10");
  options.timeout = 200ms;
  const Ran ran = RunOn(engine, options);
  EXPECT_EQ(ran.status, kExitFailed);
  // What the routers told is kept, as a bound, not as an MTU found.
  EXPECT_EQ(ran.out.rfind("Path MTU to 192.0.2.10 is at most", 0), 0u) << ran.out;
}

TEST(PathCommand, AHostWithoutAnAddressToProbeIsNotProbed) {
  struct Case {
    const char* host;
    FamilyChoice family;
    const char* said;
  };
  // The message names a family only when the options asked for one.
  const Case cases[] = {
      {"192.0.2.10", FamilyChoice::kIPv6Only,
       "quarnel-cli: path: '192.0.2.10' has no IPv6 address that can be probed\n"},
      {"2001:db8::1", FamilyChoice::kIPv4Only,
       "quarnel-cli: path: '2001:db8::1' has no IPv4 address that can be probed\n"},
      // Refused before any lookup: no literal, and no name either.
      {"no:such", FamilyChoice::kAny,
       "quarnel-cli: path: 'no:such' has no address that can be probed\n"},
  };
  for (const Case& c : cases) {
    // A new engine for each case, so that the wire checked below holds nothing from the case
    // before.
    ModelEngine engine(Narrowing());
    PathOptions options = For(c.host);
    options.family = c.family;
    const Ran ran = RunOn(engine, options);
    EXPECT_EQ(ran.status, kExitFailed) << c.host;
    EXPECT_EQ(ran.out, "") << c.host;
    EXPECT_EQ(ran.err, c.said);
    EXPECT_TRUE(engine.Wire().empty()) << c.host;
  }
}

TEST(PathCommand, KeepsAProgressLineOnATerminalAndWipesItAtTheEnd) {
  ModelEngine engine(Narrowing());
  const Ran ran = RunOn(engine, For("192.0.2.10"), true);
  EXPECT_NE(ran.err.find("\rpath 192.0.2.10: waiting for an echo"), std::string::npos) << ran.err;
  EXPECT_EQ(ran.err.substr(ran.err.size() - 4), "\r\033[K");
  // Progress goes to stderr alone: stdout still begins with the report, as it must when it is sent
  // to a file.
  EXPECT_EQ(ran.out.rfind("Path MTU", 0), 0u);
}

TEST(PathCommand, AnInterruptStopsTheRunAndStillReports) {
  ModelPathShape black_hole = Narrowing();
  // This router drops what is too big without a word, so the narrowing is not reported to the
  // search.
  black_hole.routers[1].reports_too_big = false;
  ModelEngine engine(black_hole);
  // The flag is set before the run starts, so the outcome does not depend on when a signal would
  // arrive.
  volatile std::sig_atomic_t interrupt = 1;
  const Ran ran = RunOn(engine, For("192.0.2.10"), false, &interrupt);
  EXPECT_EQ(ran.status, kExitInterrupted);
  EXPECT_EQ(ran.out.rfind("Stopped before a verdict on the path to 192.0.2.10", 0), 0u) << ran.out;

  // The value of the flag chooses the exit status: SIGTERM ends as terminated, where the 1 above
  // ended as interrupted.
  interrupt = SIGTERM;
  EXPECT_EQ(RunOn(engine, For("192.0.2.10"), false, &interrupt).status, kExitTerminated);
}

}  // namespace
}  // namespace quarnel::cli
