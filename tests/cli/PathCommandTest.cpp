// quarnel-cli path: its options, and the command on a modelled path.
#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ModelEngine.h"
#include "cli/Commands.h"
#include "cli/PathCommand.h"

namespace quarnel::cli {
namespace {

using namespace std::chrono_literals;
using testing::ModelEngine;
using testing::ModelPathShape;
using testing::ModelRouter;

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
    EXPECT_EQ(parsed.action, PathArguments::Action::kUsageError)
        << (args.empty() ? "(none)" : std::string(args.back()));
    EXPECT_FALSE(parsed.text.empty());
  }
  EXPECT_EQ(Parse({"example.net", "--help"}).action, PathArguments::Action::kHelp);
}

TEST(PathArguments, SaysWhatIsWrongWithATimeout) {
  struct Case {
    const char* value;
    const char* said;
  };
  const Case cases[] = {
      {"abc", "whole number of milliseconds, got 'abc'"},
      {"12ms", "whole number of milliseconds, got '12ms'"},
      {"-5", "whole number of milliseconds, got '-5'"},
      {"0", "not in range 1 to 600000"},
      {"99999999999", "not in range 1 to 600000"},
  };
  for (const Case& c : cases) {
    const PathArguments parsed = Parse({"example.net", "--timeout", c.value});
    EXPECT_EQ(parsed.action, PathArguments::Action::kUsageError) << c.value;
    EXPECT_NE(parsed.text.find(c.said), std::string::npos) << parsed.text;
  }
}

ModelPathShape Narrowing() {
  ModelPathShape shape;
  shape.destination = *ParseIpAddress("192.0.2.10");
  for (const char* router : {"203.0.113.1", "198.51.100.1"}) {
    ModelRouter hop;
    hop.address = *ParseIpAddress(router);
    shape.routers.push_back(hop);
  }
  shape.routers[1].mtu_out = 1400;
  return shape;
}

struct Ran {
  int status;
  std::string out;
  std::string err;
};

Ran RunOn(ModelEngine& engine, PathOptions options, bool progress = false,
          volatile std::sig_atomic_t* interrupt = nullptr) {
  std::ostringstream out;
  std::ostringstream err;
  PathTerminal terminal{out, err, progress, interrupt, "quarnel-cli"};
  const int status = RunPath(options, engine, terminal);
  return {status, out.str(), err.str()};
}

PathOptions For(const char* host) {
  PathOptions options;
  options.host = host;
  return options;
}

TEST(PathCommand, PrintsTheReportAndExitsZeroWithAVerdict) {
  ModelEngine engine(Narrowing());
  const Ran ran = RunOn(engine, For("192.0.2.10"));
  EXPECT_EQ(ran.status, kExitDone);
  EXPECT_EQ(ran.out.rfind("Path MTU to 192.0.2.10 is 1400 bytes\n", 0), 0u) << ran.out;
  EXPECT_EQ(ran.err, "");
}

TEST(PathCommand, JsonIsOneObjectOnStdout) {
  ModelEngine engine(Narrowing());
  PathOptions options = For("192.0.2.10");
  options.json = true;
  const Ran ran = RunOn(engine, options);
  EXPECT_EQ(ran.status, kExitDone);
  ASSERT_FALSE(ran.out.empty());
  EXPECT_EQ(ran.out.back(), '\n');
  const nlohmann::json json = nlohmann::json::parse(ran.out);
  EXPECT_EQ(json["mtu"], 1400);
  EXPECT_EQ(json["narrowing"]["ttl"], 2);
}

TEST(PathCommand, WithoutAVerdictExitsOne) {
  ModelPathShape silent = Narrowing();
  silent.destination_answers = false;
  ModelEngine engine(silent);
  PathOptions options = For("192.0.2.10");
  options.timeout = 200ms;
  const Ran ran = RunOn(engine, options);
  EXPECT_EQ(ran.status, kExitFailed);
  EXPECT_EQ(ran.out.rfind("No answer from 192.0.2.10", 0), 0u) << ran.out;
}

TEST(PathCommand, AHostWithoutAnAddressToProbeIsNotProbed) {
  struct Case {
    const char* host;
    FamilyChoice family;
    const char* said;
  };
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
  EXPECT_EQ(ran.out.rfind("Path MTU", 0), 0u);
}

TEST(PathCommand, AnInterruptStopsTheRunAndStillReports) {
  ModelPathShape black_hole = Narrowing();
  black_hole.routers[1].reports_too_big = false;
  ModelEngine engine(black_hole);
  volatile std::sig_atomic_t interrupt = 1;
  const Ran ran = RunOn(engine, For("192.0.2.10"), false, &interrupt);
  EXPECT_EQ(ran.status, kExitInterrupted);
  EXPECT_EQ(ran.out.rfind("Stopped before a verdict on the path to 192.0.2.10", 0), 0u) << ran.out;
}

}  // namespace
}  // namespace quarnel::cli
