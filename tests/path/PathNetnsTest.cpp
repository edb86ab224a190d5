// quarnel-cli path over the real echo engine, on the three-router paths that
// tests/netns/with-hops.sh makes: each scenario's verdict, MTU and hop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestPath.h"
#include "TransportForger.h"

namespace quarnel::testing {
namespace {

using test_path::Variable;
using Json = nlohmann::json;

// Path fills one of these for each run of the program. A status of -1 stands until the child's own
// status is copied in. The tests hold it as const, so a lookup in json inserts nothing: a key that
// is read has to be in the report, and a lookup below a null value throws instead of giving
// another null.
struct PathRun {
  int status = -1;
  Json json;
  std::string err;
};

// The binary as root (a raw socket), or as an ordinary user through a ping
// socket that the client's namespace allows for this run.
enum class As { kRoot, kUser, kUserWithProber };

PathRun Path(std::vector<std::string> args, As as = As::kRoot) {
  std::vector<std::string> argv;
  if (as == As::kUser)
    argv = AsNobody();
  // An ordinary user whose raw sockets are the prober's, as the package
  // installs it (the script closes ping sockets for the run).
  if (as == As::kUserWithProber)
    argv = {QUARNEL_AS_USER_WITH_PROBER, QUARNEL_INSTALLED_PROBER, QUARNEL_PROBER_BINARY};
  argv.push_back(QUARNEL_CLI_BINARY);
  argv.push_back("path");
  argv.push_back("--json");
  argv.insert(argv.end(), args.begin(), args.end());
  const Finished finished = RunToEnd(argv);
  if (as == As::kUserWithProber)
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647";
  PathRun run;
  run.status = finished.status;
  run.err = finished.err;
  run.json = Json::parse(finished.OutText(), nullptr, false);
  return run;
}

// Base of the scenario fixtures. Each derived class hands over one scenario name, and its tests
// run only when the environment names that same scenario, so one test binary serves them all, one
// scenario at a time.
class OnHops : public ::testing::Test {
 protected:
  explicit OnHops(const char* scenario) : scenario_(scenario) {}
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, so a run outside the right scenario leaves before the write
    // below, and the test body is not entered.
    if (Variable("QUARNEL_HOPS_SCENARIO") != scenario_)
      GTEST_SKIP() << "run through tests/netns/with-hops.sh " << scenario_;
    // The two numbers are the lowest and highest group ID that may open a ping socket, here the
    // whole range. The temporary stream is flushed and closed at the end of the statement, so the
    // setting holds before the test body starts its first child.
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647";
  }
  // A low end above the high end is an empty range: no group may open a ping socket.
  void TearDown() override { std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "1 0"; }

  // The hops the report names as narrowing, as (TTL, address, MTU).
  static std::vector<std::tuple<int, std::string, int>> NarrowingHops(const Json& json) {
    std::vector<std::tuple<int, std::string, int>> hops;
    for (const Json& hop : json["hops"]) {
      // The role is checked before the numbers are read, because get<int>() throws on null and a
      // destination hop carries a null MTU. The order of the report is kept, and the comparison
      // with an expected list depends on it.
      if (hop["role"] == "narrowing")
        hops.emplace_back(hop["ttl"].get<int>(), hop["address"].get<std::string>(),
                          hop["mtu"].get<int>());
    }
    return hops;
  }

  // An engine without IPv6 sockets says so as a missing socket.
  static bool NoIpv6(const PathRun& run) {
    // The verdict is tested first for a reason: no_answer is looked into only once the run is
    // known to have sent nothing. The address family is not part of the test, so callers decide
    // for which runs the answer means IPv6.
    return run.json["verdict"] == "cannot-send" && run.json["no_answer"]["reason"] == "no-socket";
  }

 private:
  std::string scenario_;
};

class Narrowing : public OnHops {
 protected:
  Narrowing() : OnHops("narrowing") {}
};

TEST_F(Narrowing, EachReportingRouterIsNamedAndTheNarrowestSetsTheMtu) {
  for (As as : {As::kRoot, As::kUser}) {
    const PathRun run = Path({Variable("QUARNEL_HOPS_SERVER")}, as);
    // The trace lives until the end of this pass of the loop, so a failure prints the report and
    // error text of its own run.
    SCOPED_TRACE(run.json.dump(2) + run.err);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.json["verdict"], "path-mtu");
    EXPECT_EQ(run.json["mtu"], 1400);
    // 1400 less 20 bytes of IPv4 header and 20 of TCP header.
    EXPECT_EQ(run.json["mss"], 1360);
    EXPECT_EQ(run.json["confirmed"], true);
    EXPECT_EQ(run.json["narrowing"]["ttl"], 3);
    EXPECT_EQ(run.json["narrowing"]["address"], Variable("QUARNEL_HOPS_R3"));
    // Each router lets through less than the one before it, 1480, then 1450, then 1400, so the
    // search is told of a smaller link three times and the last report is the one that decides.
    const std::vector<std::tuple<int, std::string, int>> expected = {
        {1, Variable("QUARNEL_HOPS_R1"), 1480},
        {2, Variable("QUARNEL_HOPS_R2"), 1450},
        {3, Variable("QUARNEL_HOPS_R3"), 1400}};
    EXPECT_EQ(NarrowingHops(run.json), expected);
    EXPECT_EQ(run.json["probes_lost"], 0);
  }
}

TEST_F(Narrowing, OverIPv6TooWithItsOwnHeader) {
  const PathRun run = Path({"-6", Variable("QUARNEL_HOPS_SERVER6")});
  if (NoIpv6(run))
    GTEST_SKIP() << "the echo engine has no IPv6 socket here";
  SCOPED_TRACE(run.json.dump(2) + run.err);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.json["family"], "ipv6");
  EXPECT_EQ(run.json["verdict"], "path-mtu");
  EXPECT_EQ(run.json["mtu"], 1400);
  // The IPv6 header is 40 bytes where IPv4 has 20, so the same 1400 leaves 1400 - 40 - 20 = 1340.
  EXPECT_EQ(run.json["mss"], 1340);
  // 40 bytes of IPv6 header and 8 of ICMPv6 echo header.
  EXPECT_EQ(run.json["header_bytes"], 48);
  EXPECT_EQ(run.json["narrowing"]["ttl"], 3);
  EXPECT_EQ(run.json["narrowing"]["address"], Variable("QUARNEL_HOPS_R36"));
}

// A command as root's shell finds it, from the places its PATH has.
std::vector<std::string> Command(std::vector<std::string> words) {
  // The first directory that holds an executable of that name wins. With no match the word stays
  // as it was given. The list must not be empty, since its first word is read.
  for (const char* directory : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    const std::string program = directory + words.front();
    if (::access(program.c_str(), X_OK) == 0) {
      words.front() = program;
      break;
    }
  }
  return words;
}

// Words split at spaces, the first found as a program: the advice is typed
// as it stands, with no quoting.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    // At the last word find gives npos, and min turns that into the end of the text. For "ip link"
    // the first pass takes "ip" and sets start to 3; the second takes 7 as the end, cuts "link",
    // and start becomes 8, which ends the loop.
    const std::size_t end = std::min(text.find(' ', start), text.size());
    words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return Command(words);
}

// Gives the text of the first advice of that kind, or an empty string if there is none, which is
// how a test checks that something is not advised.
std::string AdviceOf(const Json& json, const char* kind) {
  for (const Json& advice : json["advice"]) {
    if (advice["kind"] == kind)
      return advice["text"];
  }
  return {};
}

TEST_F(Narrowing, TheAdvisedCommandsRunAsTheyStand) {
  const std::string server = Variable("QUARNEL_HOPS_SERVER");
  const PathRun before = Path({server});
  SCOPED_TRACE(before.json.dump(2) + before.err);
  ASSERT_EQ(before.json["mtu"], 1400);
  const std::string device = before.json["interface"];
  std::ifstream link_mtu("/sys/class/net/" + device + "/mtu");
  // Stays 0 if the file cannot be opened, which then fails the check against 1500.
  int mtu = 0;
  link_mtu >> mtu;
  EXPECT_EQ(mtu, 1500) << "the interface the probes leave by is " << device;
  // The interface's MTU, set as advised; the path then narrows at this host.
  const std::string set_mtu = AdviceOf(before.json, "interface-mtu");
  // An ASSERT, because the next step runs this text as root: a command other than the expected one
  // must stop the test first.
  ASSERT_EQ(set_mtu, "ip link set dev " + device + " mtu 1400");
  const Finished set = RunToEnd(Words(set_mtu));
  const PathRun after = Path({server});
  // The link goes back to 1500 before the results are looked at, so the clamp steps below start
  // from the usual link.
  RunToEnd(Command({"ip", "link", "set", "dev", device, "mtu", "1500"}));
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(after.json["interface_mtu"], 1400);
  EXPECT_EQ(after.json["mtu"], 1400);
  // The link is now as narrow as the path, so there is nothing left to lower.
  EXPECT_EQ(AdviceOf(after.json, "interface-mtu"), "");
  // The MSS clamp goes into a forward chain as it stands.
  RunToEnd(Command({"nft", "add", "table", "inet", "filter"}));
  // The advised rule adds to the chain forward of the table inet filter, so both must exist before
  // it is run. The braced part is passed as a single argument, which is why this goes through
  // Command and not Words.
  RunToEnd(Command({"nft", "add", "chain", "inet", "filter", "forward",
                    "{ type filter hook forward priority 0; }"}));
  const Finished clamp = RunToEnd(Words(AdviceOf(before.json, "mss-clamp")));
  const Finished listed = RunToEnd(Command({"nft", "list", "chain", "inet", "filter", "forward"}));
  // Deleting the table takes the chain and the rule with it. The listing has to be captured before
  // this.
  RunToEnd(Command({"nft", "delete", "table", "inet", "filter"}));
  EXPECT_EQ(clamp.status, 0) << clamp.err;
  const std::string rules = listed.OutText();
  EXPECT_NE(rules.find("maxseg size set 1360"), std::string::npos) << rules;
}

TEST_F(Narrowing, AnUnreachableDestinationIsAVerdictOfItsOwn) {
  const PathRun run = Path({Variable("QUARNEL_HOPS_UNREACHABLE")});
  SCOPED_TRACE(run.json.dump(2) + run.err);
  // A run without an MTU to give ends with status 1, as the silent destination's does too.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.json["verdict"], "unreachable");
  EXPECT_EQ(run.json["no_answer"]["reason"], "unreachable");
  EXPECT_EQ(run.json["no_answer"]["reporter"], Variable("QUARNEL_HOPS_R2"));
}

class BlackHole : public OnHops {
 protected:
  BlackHole() : OnHops("blackhole") {}
};

// Echoes, UDP datagrams and TCP SYNs with data vanish alike at the router
// that says nothing: the hole is found with each, UDP as an ordinary user
// too, TCP through the prober.
TEST_F(BlackHole, IsFoundAtTheRouterThatSaysNothing) {
  struct Family {
    const char* flag;
    const char* server;
    const char* router;
  };
  struct Carrier {
    const char* protocol;  // "": by default, echoes
    As as;
  };
  for (const Carrier& c :
       {Carrier{"", As::kRoot}, Carrier{"udp", As::kRoot}, Carrier{"udp", As::kUser},
        Carrier{"tcp", As::kRoot}, Carrier{"tcp", As::kUserWithProber}}) {
    for (const Family& f : {Family{"-4", "QUARNEL_HOPS_SERVER", "QUARNEL_HOPS_R2"},
                            Family{"-6", "QUARNEL_HOPS_SERVER6", "QUARNEL_HOPS_R26"}}) {
      std::vector<std::string> args{f.flag, Variable(f.server)};
      if (*c.protocol != '\0')
        args.insert(args.end(), {"--protocol", c.protocol});
      const PathRun run = Path(args, c.as);
      if (NoIpv6(run))
        GTEST_SKIP() << "the echo engine has no IPv6 socket here";
      SCOPED_TRACE(std::string(c.protocol) + " " + f.server + "\n" + run.json.dump(2) + run.err);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.json["verdict"], "black-hole");
      EXPECT_EQ(run.json["protocol"], *c.protocol != '\0' ? c.protocol : "icmp");
      EXPECT_EQ(run.json["mtu"], 1400);
      EXPECT_EQ(run.json["confirmed"], true);
      EXPECT_EQ(run.json["narrowing"]["ttl"], 2);
      EXPECT_EQ(run.json["narrowing"]["address"], Variable(f.router));
      EXPECT_EQ(run.json["vanish_from_ttl"], 3);
      EXPECT_LT(run.json["duration_ms"].get<double>(), 20000.0);
    }
  }
}

class Loss : public OnHops {
 protected:
  Loss() : OnHops("loss") {}
};

TEST_F(Loss, GivesTheRightMtuInBoundedTime) {
  int right = 0;
  constexpr int kRuns = 5;
  for (int i = 0; i < kRuns; ++i) {
    const PathRun run = Path({Variable("QUARNEL_HOPS_SERVER")});
    SCOPED_TRACE(run.json.dump(2) + run.err);
    // Counted instead of asserted, as one run may miss. The MTU is compared first, so the
    // narrowing hop is looked into only when the right MTU was found.
    if (run.json["mtu"] == 1400 && run.json["narrowing"]["ttl"] == 3)
      ++right;
    EXPECT_LT(run.json["duration_ms"].get<double>(), 20000.0);
  }
  // Four of the five runs must find both the MTU and the hop; the time bound above holds for each
  // run.
  EXPECT_GE(right, kRuns - 1);
}

class RateLimit : public OnHops {
 protected:
  RateLimit() : OnHops("ratelimit") {}
};

TEST_F(RateLimit, RoutersThatRationTheirReportsStillGiveTheMtuAndHop) {
  // Runs one after the other: each after the first starts with the
  // limiter's bucket spent by the one before (as another program's run or
  // other traffic would leave it), and its refusals come only a second
  // later. Before, every other run took that second for a black hole.
  for (int i = 0; i < 4; ++i) {
    const PathRun run = Path({Variable("QUARNEL_HOPS_SERVER")});
    SCOPED_TRACE(run.json.dump(2) + run.err);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.json["verdict"], "path-mtu");
    EXPECT_EQ(run.json["mtu"], 1400);
    EXPECT_EQ(run.json["narrowing"]["ttl"], 3);
  }
}

class Jumbo : public OnHops {
 protected:
  Jumbo() : OnHops("jumbo") {}
};

TEST_F(Jumbo, TheWholeJumboFrameIsUsedAndConfirmed) {
  const PathRun run = Path({Variable("QUARNEL_HOPS_SERVER")});
  SCOPED_TRACE(run.json.dump(2) + run.err);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.json["verdict"], "path-mtu");
  EXPECT_EQ(run.json["mtu"], 9000);
  EXPECT_EQ(run.json["confirmed"], true);
  EXPECT_EQ(run.json["interface_mtu"], 9000);
  // The path carries as much as the interface, 9000, so no hop narrows it and the field is null.
  EXPECT_EQ(run.json["narrowing"], nullptr);
}

class Rewrite : public OnHops {
 protected:
  Rewrite() : OnHops("rewrite") {}
};

TEST_F(Rewrite, RepliesFromARewrittenAddressCountAndAreNamed) {
  for (As as : {As::kRoot, As::kUser}) {
    const PathRun run = Path({Variable("QUARNEL_HOPS_SERVER")}, as);
    SCOPED_TRACE(run.json.dump(2) + run.err);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.json["mtu"], 1400);
    EXPECT_EQ(run.json["replier"], "198.18.14.99");
  }
}

class Silent : public OnHops {
 protected:
  Silent() : OnHops("silent") {}
};

// The host ignores echoes and its kernel answers UDP to a closed port: UDP
// probes confirm what echoes cannot, for root and for an ordinary user,
// both families, asked for or by default, where the run says so. The
// routers answer within a millisecond, so UDP goes out long before the
// echoes' timeout (3 s). With echoes alone the run keeps what the routers
// told.
TEST_F(Silent, ADestinationThatAnswersNoEchoIsProbedWithUdp) {
  for (const char* server : {"QUARNEL_HOPS_SERVER", "QUARNEL_HOPS_SERVER6"}) {
    for (const As as : {As::kRoot, As::kUser}) {
      for (const bool forced : {false, true}) {
        std::vector<std::string> args{Variable(server)};
        if (forced)
          args.insert(args.end(), {"--protocol", "udp"});
        const PathRun run = Path(args, as);
        SCOPED_TRACE(run.json.dump(2) + run.err);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.json["verdict"], "path-mtu");
        EXPECT_EQ(run.json["mtu"], 1400);
        EXPECT_EQ(run.json["confirmed"], true);
        EXPECT_EQ(run.json["narrowing"]["ttl"], 3);
        EXPECT_GE(run.json["hops"].size(), 3u);
        EXPECT_EQ(run.json["protocol"], "udp");
        // UDP came second; an answer slowed by a busy machine past the
        // routers' pace may have drawn TCP's probes beside it, and the run
        // came back to UDP.
        ASSERT_GE(run.json["protocols_tried"].size(), forced ? 1u : 2u);
        EXPECT_EQ(run.json["protocols_tried"][forced ? 0 : 1]["protocol"], "udp");
        EXPECT_LT(run.json["duration_ms"].get<double>(), 3000.0);
      }
    }
  }
  const PathRun echoes =
      Path({Variable("QUARNEL_HOPS_SERVER"), "--timeout", "500", "--protocol", "icmp"});
  EXPECT_EQ(echoes.status, 1);
  EXPECT_EQ(echoes.json["verdict"], "destination-silent");
  EXPECT_EQ(echoes.json["mtu"], 1400);
  EXPECT_EQ(echoes.json["confirmed"], false);
  EXPECT_EQ(echoes.json["narrowing"]["ttl"], 3);
  EXPECT_GE(echoes.json["hops"].size(), 3u);
}

class WebOnly : public OnHops {
 protected:
  WebOnly() : OnHops("webonly") {}
};

// A host whose firewall takes TCP to 443 alone: SYNs of every size, as
// root; UDP meets the same silence as echoes, and an ordinary user without
// the prober has no raw TCP socket, and is told so.
TEST_F(WebOnly, TcpSynsToTheOpenPortConfirmTheMtu) {
  for (const char* server : {"QUARNEL_HOPS_SERVER", "QUARNEL_HOPS_SERVER6"}) {
    const PathRun run = Path({Variable(server), "--protocol", "tcp"});
    SCOPED_TRACE(run.json.dump(2) + run.err);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.json["verdict"], "path-mtu");
    EXPECT_EQ(run.json["mtu"], 1400);
    EXPECT_EQ(run.json["narrowing"]["ttl"], 3);
    const PathRun closed =
        Path({Variable(server), "--protocol", "tcp", "--port", "80", "--timeout", "500"});
    EXPECT_EQ(closed.json["verdict"], "destination-silent");
    const PathRun udp = Path({Variable(server), "--protocol", "udp", "--timeout", "500"});
    EXPECT_EQ(udp.json["verdict"], "destination-silent");
    // By default: echoes, UDP, then TCP to 443, which answers, as root and
    // through the prober, each long before the timeout of the ones before.
    for (const As as : {As::kRoot, As::kUserWithProber}) {
      const PathRun fallback = Path({Variable(server)}, as);
      SCOPED_TRACE(fallback.json.dump(2) + fallback.err);
      EXPECT_EQ(fallback.json["verdict"], "path-mtu");
      EXPECT_EQ(fallback.json["mtu"], 1400);
      EXPECT_EQ(fallback.json["confirmed"], true);
      EXPECT_EQ(fallback.json["narrowing"]["ttl"], 3);
      EXPECT_EQ(fallback.json["protocol"], "tcp");
      EXPECT_EQ(fallback.json["port"], 443);
      ASSERT_GE(fallback.json["protocols_tried"].size(), 3u);
      EXPECT_EQ(fallback.json["protocols_tried"][2]["port"], 443);
      EXPECT_LT(fallback.json["duration_ms"].get<double>(), 3000.0);
    }
  }
  const PathRun user = Path({Variable("QUARNEL_HOPS_SERVER"), "--protocol", "tcp"}, As::kUser);
  SCOPED_TRACE(user.json.dump(2) + user.err);
  EXPECT_EQ(user.json["verdict"], "cannot-send");
  EXPECT_EQ(user.json["no_answer"]["reason"], "no-socket");
}

class Closed : public OnHops {
 protected:
  Closed() : OnHops("closed") {}
};

// What a run on the host that drops everything must say, forged answers
// or not.
void ExpectTheKeptBound(const PathRun& run) {
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.json["verdict"], "destination-silent");
  EXPECT_EQ(run.json["mtu"], 1400);
  EXPECT_EQ(run.json["confirmed"], false);
  EXPECT_EQ(run.json["mss"], nullptr);
  EXPECT_EQ(run.json["narrowing"]["ttl"], 3);
  EXPECT_EQ(run.json["protocols_tried"].size(), 4u);
  EXPECT_GE(run.json["hops"].size(), 3u);
  // Said only once every protocol has waited its whole timeout.
  EXPECT_GE(run.json["duration_ms"].get<double>(), 500.0);
  EXPECT_LT(run.json["duration_ms"].get<double>(), 25000.0);
}

// A host that drops everything: every protocol in turn, within the budget,
// and then what the routers told: their hops, and the bound that the
// narrowing one's report sets, unconfirmed; for root and for an ordinary
// user (whose TCP has no raw socket: passed over), both families.
TEST_F(Closed, WhatThePathToldIsKeptAsABound) {
  for (const char* server : {"QUARNEL_HOPS_SERVER", "QUARNEL_HOPS_SERVER6"}) {
    for (const As as : {As::kRoot, As::kUser}) {
      const PathRun run = Path({Variable(server), "--timeout", "500"}, as);
      SCOPED_TRACE(run.json.dump(2) + run.err);
      ExpectTheKeptBound(run);
      // The user's TCP never went out: its silence is not the host's.
      EXPECT_EQ(run.json["protocols_tried"][2]["sent"], as == As::kRoot);
    }
  }
}

// Answers forged by someone who sees the probes go by but not their
// payloads nor their sequence numbers (and so far better placed than one
// off the path, who must guess the ports too): "port unreachable" from the
// host's address with a zeroed payload or quoting the UDP header alone,
// resets and SYN-ACKs acknowledging a wrong sequence number, a reset
// without ACK, "too big" with a zeroed quote. They change no verdict.
TEST_F(Closed, BlindForgeriesChangeNoVerdict) {
  for (const char* server : {"QUARNEL_HOPS_SERVER", "QUARNEL_HOPS_SERVER6"}) {
    TransportForger forger(QUARNEL_FORGE_TRANSPORT, Variable("QUARNEL_HOPS_NS_R3"), "v13b",
                           Variable("QUARNEL_HOPS_SERVER"), Variable("QUARNEL_HOPS_SERVER6"),
                           "blind");
    ASSERT_TRUE(forger.Ready());
    for (const As as : {As::kRoot, As::kUser}) {
      const PathRun run = Path({Variable(server), "--timeout", "500"}, as);
      SCOPED_TRACE(run.json.dump(2) + run.err);
      ExpectTheKeptBound(run);
    }
    EXPECT_GT(forger.Stop(), 0);
  }
}

}  // namespace
}  // namespace quarnel::testing

namespace quarnel::testing {
namespace {

class SizeLoss : public OnHops {
 protected:
  SizeLoss() : OnHops("sizeloss") {}
};

TEST_F(SizeLoss, LargeEchoesLostFarMoreThanSmallOnesAreSaidToBeAndHideNoMtu) {
  // Three large echoes in four are lost here, three silences in a row are
  // common, and they must not pass for a black hole or a changed path. A run
  // that confirms its MTU in the first round, before any silence is in,
  // takes no sample of loss: some run of three must name it.
  int said = 0;
  std::string verdicts;
  for (int i = 0; i < 3; ++i) {
    const PathRun run = Path({Variable("QUARNEL_HOPS_SERVER")});
    SCOPED_TRACE(run.json.dump(2) + run.err);
    verdicts += run.json["verdict"].dump() + " " + run.json["mtu"].dump() + "; ";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.json["mtu"], 1400);
    EXPECT_EQ(run.json["confirmed"], true);
    EXPECT_TRUE(run.json["verdict"] == "size-dependent-loss" || run.json["verdict"] == "path-mtu");
    if (run.json["verdict"] == "size-dependent-loss") {
      ++said;
      EXPECT_EQ(run.json["large_loss_size"], 1400);
      EXPECT_GT(run.json["large_loss_percent"].get<int>(),
                run.json["small_loss_percent"].get<int>());
    }
  }
  EXPECT_GE(said, 1) << verdicts;
}

class Changing : public OnHops {
 protected:
  Changing() : OnHops("changing") {}
};

TEST_F(Changing, ABlackHoleThatAppearsDuringTheRunIsAChangedPath) {
  const PathRun run = Path({Variable("QUARNEL_HOPS_SERVER")});
  SCOPED_TRACE(run.json.dump(2) + run.err);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.json["verdict"], "path-changed");
  EXPECT_EQ(run.json["mtu"], 1300);
  EXPECT_EQ(run.json["previous_mtu"], 1400);
  EXPECT_EQ(run.json["narrowing"]["ttl"], 2);
  // The hop is named under narrowing, but its role tells that it dropped packets without a report.
  EXPECT_EQ(run.json["narrowing"]["role"], "black-hole");
}

class WrongReport : public OnHops {
 protected:
  WrongReport() : OnHops("wrongreport") {}
};

TEST_F(WrongReport, EchoesThatPassOutweighARouterThatSaysTheyCannot) {
  // IPv4: 552 said while 1000-byte datagrams pass; IPv6: 1280 (a report
  // below the family's minimum would not count at all) while 1400 pass.
  struct Case {
    const char* server;
    const char* router;
    int passing;
    int reported;
  };
  for (const Case& c : {Case{"QUARNEL_HOPS_SERVER", "QUARNEL_HOPS_R2", 1000, 552},
                        Case{"QUARNEL_HOPS_SERVER6", "QUARNEL_HOPS_R26", 1400, 1280}}) {
    for (As as : {As::kRoot, As::kUser}) {
      const PathRun run = Path({Variable(c.server)}, as);
      SCOPED_TRACE(std::string(c.server) + "\n" + run.json.dump(2) + run.err);
      // NoIpv6 does not look at the family, so the last letter of the variable's name does: an
      // IPv4 run that cannot send must still fail. A continue, not a skip, lets the remaining
      // cases run.
      if (std::string(c.server).back() == '6' && NoIpv6(run))
        continue;
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.json["verdict"], "path-mtu");
      EXPECT_EQ(run.json["mtu"], c.passing);
      EXPECT_EQ(run.json["confirmed"], true);
      // The low report was disproved, not followed by a real change, so it must not show up as an
      // earlier MTU of the path.
      EXPECT_EQ(run.json["previous_mtu"], nullptr);
      EXPECT_EQ(run.json["disproved_report"]["ttl"], 2);
      EXPECT_EQ(run.json["disproved_report"]["address"], Variable(c.router));
      EXPECT_EQ(run.json["disproved_report"]["reported_mtu"], c.reported);
      EXPECT_EQ(run.json["disproved_report"]["passing"], c.passing);
    }
  }
}

class ReplyLimit : public OnHops {
 protected:
  ReplyLimit() : OnHops("replylimit") {}
};

TEST_F(ReplyLimit, ADestinationThatAnswersFiveEchoesASecondGetsAVerdictEveryRun) {
  // Back to back: each run after the first starts with the limit spent.
  for (const char* server : {"QUARNEL_HOPS_SERVER", "QUARNEL_HOPS_SERVER", "QUARNEL_HOPS_SERVER",
                             "QUARNEL_HOPS_SERVER6"}) {
    const PathRun run = Path({Variable(server)});
    SCOPED_TRACE(std::string(server) + "\n" + run.json.dump(2) + run.err);
    if (std::string(server).back() == '6' && NoIpv6(run))
      continue;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.json["verdict"], "path-mtu");
    EXPECT_EQ(run.json["mtu"], 1400);
    EXPECT_EQ(run.json["narrowing"]["ttl"], 3);
    EXPECT_LT(run.json["duration_ms"].get<double>(), 20000.0);
  }
}

}  // namespace
}  // namespace quarnel::testing

namespace quarnel::testing {
namespace {

// What a run says, for a trace: verdict, MTU, narrowing hop, time.
std::string Summary(const PathRun& run) {
  return run.json["verdict"].dump() + " " + run.json["mtu"].dump() +
         (run.json["confirmed"] == true ? " confirmed" : " unconfirmed") + " narrowing " +
         run.json["narrowing"].dump() + " " + run.json["duration_ms"].dump() + " ms; ";
}

// The family's server, and whether the engine could probe that family.
struct Family {
  const char* flag;
  const char* server;
  const char* suffix;  // of the routers' variables: "" or "6"
};
constexpr Family kFamilies[] = {{"-4", "QUARNEL_HOPS_SERVER", ""},
                                {"-6", "QUARNEL_HOPS_SERVER6", "6"}};

std::string RouterOf(const char* name, const Family& family) {
  return Variable((std::string(name) + family.suffix).c_str());
}

// Runs a command in one of the path's namespaces, as root.
Finished InNamespace(const char* ns_variable, std::vector<std::string> words) {
  std::vector<std::string> argv = Command({"ip", "netns", "exec", Variable(ns_variable)});
  argv.insert(argv.end(), words.begin(), words.end());
  return RunToEnd(argv);
}

// Runs `check` on a run of each family, as root and as an ordinary user
// (a family the engine cannot probe is left out).
void EachFamilyAndUser(const std::vector<std::string>& extra,
                       const std::function<void(const PathRun&, const Family&)>& check) {
  for (const Family& family : kFamilies) {
    for (As as : {As::kRoot, As::kUser}) {
      std::vector<std::string> args = {family.flag, Variable(family.server)};
      args.insert(args.end(), extra.begin(), extra.end());
      const PathRun run = Path(args, as);
      // An engine without IPv6 sockets says so as a missing socket.
      if (run.json["verdict"] == "cannot-send" && run.json["no_answer"]["reason"] == "no-socket")
        return;
      SCOPED_TRACE(std::string(family.flag) + (as == As::kUser ? " as a user\n" : "\n") +
                   run.json.dump(2) + run.err);
      check(run, family);
    }
  }
}

class HostLimit : public OnHops {
 protected:
  HostLimit() : OnHops("hostlimit") {}
  // The server answers at most `rate` echo requests a second, `burst` at once.
  static void Limit(int rate, int burst) {
    InNamespace("QUARNEL_HOPS_NS_SERVER", {"nft", "flush", "chain", "inet", "hostlimit", "in"});
    for (const char* type : {"icmp", "icmpv6"}) {
      const Finished added =
          InNamespace("QUARNEL_HOPS_NS_SERVER",
                      {"nft", "add", "rule", "inet", "hostlimit", "in", type, "type",
                       "echo-request", "limit", "rate", "over", std::to_string(rate) + "/second",
                       "burst", std::to_string(burst), "packets", "drop"});
      ASSERT_EQ(added.status, 0) << added.err;
    }
  }
};

TEST_F(HostLimit, AHostThatAnswersAFewEchoesASecondNeverDrawsAWrongVerdict) {
  // r2 narrows to 1400: it says so, or is a black hole, or the path also
  // loses 5% both ways (QUARNEL_HOPS_LIMIT_PATH). Each run gives 1400, or
  // says it could not confirm; a black hole is never lost but at 1 a
  // second, where 25 s may not hold enough silences.
  const std::string path = Variable("QUARNEL_HOPS_LIMIT_PATH");
  const bool hole = path == "hole";
  struct Run {
    int rate, burst;
    const Family& family;
    As as;
  };
  const Run runs[] = {{1, 1, kFamilies[0], As::kRoot}, {2, 2, kFamilies[0], As::kRoot},
                      {5, 1, kFamilies[0], As::kRoot}, {10, 10, kFamilies[0], As::kRoot},
                      {2, 1, kFamilies[1], As::kRoot}, {2, 2, kFamilies[0], As::kUser},
                      {10, 1, kFamilies[1], As::kUser}};
  std::string seen;
  for (const Run& r : runs) {
    Limit(r.rate, r.burst);
    const PathRun run = Path({r.family.flag, Variable(r.family.server)}, r.as);
    if (NoIpv6(run))
      continue;
    SCOPED_TRACE(std::to_string(r.rate) + "/s burst " + std::to_string(r.burst) + " " +
                 r.family.flag + (r.as == As::kUser ? " as a user\n" : "\n") + run.json.dump(2) +
                 run.err);
    seen += Summary(run);
    const bool confirmed = run.json["confirmed"] == true;
    EXPECT_TRUE(run.json["mtu"] == 1400 ||
                (!confirmed && run.json["mtu"] != nullptr && run.json["mtu"].get<int>() < 1400));
    EXPECT_LT(run.json["duration_ms"].get<double>(), 26000.0);
    if (hole) {
      EXPECT_NE(run.json["verdict"], "size-dependent-loss");
      if (r.rate > 1) {
        EXPECT_EQ(run.json["verdict"], "black-hole");
        EXPECT_EQ(run.json["narrowing"]["ttl"], 2);
      }
    } else {
      EXPECT_EQ(run.json["verdict"], "path-mtu");
      EXPECT_TRUE(confirmed);
      EXPECT_EQ(run.json["narrowing"]["ttl"], 2);
      EXPECT_EQ(run.json["narrowing"]["address"], RouterOf("QUARNEL_HOPS_R2", r.family));
    }
  }
  RecordProperty("runs", seen);
}

class TwoWays : public OnHops {
 protected:
  TwoWays() : OnHops("twoways") {}
};

TEST_F(TwoWays, PacketsBalancedOverTwoWaysGiveTheNarrowerWayItsRouterAndItsMtu) {
  for (int i = 0; i < 3; ++i) {
    EachFamilyAndUser({}, [](const PathRun& run, const Family& family) {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.json["verdict"], "path-mtu");
      EXPECT_EQ(run.json["mtu"], 1400);
      EXPECT_EQ(run.json["confirmed"], true);
      EXPECT_EQ(run.json["previous_mtu"], nullptr);
      const Json& narrower = run.json["several_ways"]["narrower"];
      EXPECT_EQ(narrower["address"], RouterOf("QUARNEL_HOPS_R2B", family));
      EXPECT_EQ(narrower["mtu"], 1400);
      // Its hop, where the run found it (a probe at TTL 2 meets it one
      // time in two): never another.
      EXPECT_TRUE(narrower["ttl"] == 2 || narrower["ttl"] == nullptr) << narrower["ttl"];
      // What passed on the wider way: whatever of its sizes took it.
      EXPECT_GT(run.json["several_ways"]["wider_passing"].get<int>(), 1400);
      EXPECT_LE(run.json["several_ways"]["wider_passing"].get<int>(), 1500);
      EXPECT_EQ(run.json["narrowing"]["address"], RouterOf("QUARNEL_HOPS_R2B", family));
    });
  }
}

class Raised : public OnHops {
 protected:
  Raised() : OnHops("raised") {}
};

TEST_F(Raised, ALinkRaisedDuringTheRunIsABlackHoleOnlyWhereEveryProbeLeftBeforeIt) {
  // The silent 1400 link into the server is raised to 1500 at some moment
  // of the run: while sizes vanish, while the silence is sampled, while its
  // hop is looked for. The verdict is of the path before, or of the path
  // after, never of both.
  const std::string raise = Variable("QUARNEL_HOPS_RAISE_LINK");
  int after = 0;
  for (const Family& family : kFamilies) {
    for (int at_ms = 50; at_ms <= 750; at_ms += 100) {
      ASSERT_EQ(RunToEnd({raise, "1400"}).status, 0);
      std::vector<std::string> argv = {QUARNEL_CLI_BINARY, "path", "--json", family.flag,
                                       Variable(family.server)};
      const auto spawned = std::chrono::steady_clock::now();
      ChildProcess child(argv);
      ::usleep(static_cast<useconds_t>(at_ms) * 1000);
      RunToEnd({raise, "1500"});
      // The link is raised somewhere between at_ms and now: on a busy
      // machine the command that raises it may itself take a while.
      const double raised_by_ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - spawned)
              .count();
      child.Wait();
      std::string text;
      for (const std::string& line : child.OutLines())
        text += line + '\n';
      const Json json = Json::parse(text, nullptr, false);
      if (json["verdict"] == "cannot-send")
        break;
      SCOPED_TRACE(std::string(family.flag) + " raised at " + std::to_string(at_ms) + " ms\n" +
                   json.dump(2));
      double last_sent = 0;
      for (const Json& probe : json["probes"])
        last_sent = std::max(last_sent, probe["sent_ms"].get<double>());
      if (json["verdict"] == "black-hole") {
        // The run's clock starts after the child does. Every probe of the
        // verdict left before the link was raised, which happened by the
        // time the raising command returned.
        EXPECT_LT(last_sent, raised_by_ms);
        EXPECT_EQ(json["mtu"], 1400);
        EXPECT_EQ(json["beyond_last_router"], true);
        continue;
      }
      ++after;
      EXPECT_TRUE(json["mtu"] == 1500 || json["confirmed"] == false) << json["mtu"];
    }
  }
  RunToEnd({raise, "1400"});
  EXPECT_GT(after, 0);
}

class Picky : public OnHops {
 protected:
  Picky() : OnHops("picky") {}
};

TEST_F(Picky, AHostThatAnswersOnlySmallEchoesIsNoRoutersBlackHoleAndGetsNoAdvice) {
  EachFamilyAndUser({}, [](const PathRun& run, const Family& family) {
    EXPECT_EQ(run.json["verdict"], "black-hole");
    EXPECT_EQ(run.json["beyond_last_router"], true);
    EXPECT_EQ(run.json["largest_passing"], 1000);
    EXPECT_EQ(run.json["confirmed"], true);
    // The last router that answered large probes, after which they vanish.
    EXPECT_EQ(run.json["narrowing"]["ttl"], 3);
    EXPECT_EQ(run.json["narrowing"]["address"], RouterOf("QUARNEL_HOPS_R3", family));
    EXPECT_EQ(run.json["vanish_from_ttl"], 4);
    EXPECT_EQ(run.json["mss"], nullptr);
    EXPECT_TRUE(run.json["advice"].empty());
    EXPECT_TRUE(run.json["tunnels"].empty());
  });
  // The words say where the silence lies, and advise nothing.
  const Finished text =
      RunToEnd({QUARNEL_CLI_BINARY, "path", "-4", Variable("QUARNEL_HOPS_SERVER")});
  const std::string out = text.OutText();
  EXPECT_NE(out.find("the destination drops them, or the link into it does"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("to use it"), std::string::npos) << out;
  EXPECT_EQ(out.find("TCP over this path stalls"), std::string::npos) << out;
}

class MtuZero : public OnHops {
 protected:
  MtuZero() : OnHops("mtuzero") {}
};

TEST_F(MtuZero, ARouterThatReportsMtuZeroIsNamedWithWhatTheEchoesShow) {
  for (As as : {As::kRoot, As::kUser}) {
    const PathRun run = Path({"-4", Variable("QUARNEL_HOPS_SERVER")}, as);
    SCOPED_TRACE(run.json.dump(2) + run.err);
    EXPECT_EQ(run.json["verdict"], "path-mtu");
    EXPECT_EQ(run.json["mtu"], 1400);
    EXPECT_EQ(run.json["confirmed"], true);
    EXPECT_EQ(run.json["narrowing"]["ttl"], 2);
    EXPECT_EQ(run.json["narrowing"]["address"], Variable("QUARNEL_HOPS_R2"));
    EXPECT_EQ(run.json["narrowing"]["mtu_unreported"], true);
  }
  // This kernel passes on no "packet too big" below IPv6's minimum: r2 then
  // drops the large echoes without a word, a black hole.
  const PathRun six = Path({"-6", Variable("QUARNEL_HOPS_SERVER6")});
  if (!NoIpv6(six)) {
    SCOPED_TRACE(six.json.dump(2) + six.err);
    EXPECT_EQ(six.json["mtu"], 1400);
    EXPECT_EQ(six.json["narrowing"]["ttl"], 2);
    EXPECT_EQ(six.json["narrowing"]["address"], Variable("QUARNEL_HOPS_R26"));
  }
}

class NoTimeExceeded : public OnHops {
 protected:
  NoTimeExceeded() : OnHops("nottl") {}
};

TEST_F(NoTimeExceeded, ReportsArePlacedByTheTtlsOfTheProbesThatDrewThem) {
  EachFamilyAndUser({}, [](const PathRun& run, const Family& family) {
    EXPECT_EQ(run.json["verdict"], "path-mtu");
    EXPECT_EQ(run.json["mtu"], 1400);
    EXPECT_EQ(run.json["narrowing"]["ttl"], 3);
    EXPECT_EQ(run.json["narrowing"]["address"], RouterOf("QUARNEL_HOPS_R3", family));
    const std::vector<std::tuple<int, std::string, int>> expected = {
        {1, RouterOf("QUARNEL_HOPS_R1", family), 1480},
        {2, RouterOf("QUARNEL_HOPS_R2", family), 1450},
        {3, RouterOf("QUARNEL_HOPS_R3", family), 1400}};
    EXPECT_EQ(NarrowingHops(run.json), expected);
  });
}

class Tiny : public OnHops {
 protected:
  Tiny() : OnHops("tiny") {}
};

// A link of 68 bytes (IPv6: 1280), the least each family allows, reported
// by the router before it: the MTU, confirmed, the router, and the routers
// past it too, whose hop probes must be as small.
TEST_F(Tiny, TheLeastLinkOfEachFamilyIsFoundAndConfirmed) {
  EachFamilyAndUser({}, [](const PathRun& run, const Family& family) {
    const bool v4 = std::string(family.suffix).empty();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.json["verdict"], "path-mtu");
    EXPECT_EQ(run.json["mtu"], v4 ? 68 : 1280);
    EXPECT_EQ(run.json["confirmed"], true);
    EXPECT_EQ(run.json["narrowing"]["ttl"], 2);
    EXPECT_EQ(run.json["narrowing"]["address"], RouterOf("QUARNEL_HOPS_R2", family));
    // Below TCP's smallest segment no MSS is advised.
    EXPECT_EQ(run.json["mss"], v4 ? Json() : Json(1220));
    const std::string r3 = RouterOf("QUARNEL_HOPS_R3", family);
    EXPECT_TRUE(
        std::any_of(run.json["probes"].begin(), run.json["probes"].end(), [&](const Json& probe) {
          return probe["outcome"] == "time-exceeded" && probe["ttl"] == 3 && probe["replier"] == r3;
        }));
    EXPECT_EQ(run.json["probes_lost"], 0);
  });
}

// Thirty routers, a millisecond each way on every link past the first
// (bench/with-delayed-path.sh --routers 30 --rtt 60): every router named,
// and the run about one round trip of the destination long, as the run
// itself measured that round trip.
class LongPath : public ::testing::Test {
 protected:
  void SetUp() override {
    std::istringstream routers(Variable("QUARNEL_NS_ROUTERS"));
    routers_ = static_cast<int>(std::distance(std::istream_iterator<std::string>(routers),
                                              std::istream_iterator<std::string>()));
    if (routers_ < 30)
      GTEST_SKIP() << "run through bench/with-delayed-path.sh --routers 30";
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647";
  }
  void TearDown() override { std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "1 0"; }

  int routers_ = 0;
};

TEST_F(LongPath, EveryRouterIsNamedWithinAboutOneRoundTrip) {
  for (As as : {As::kRoot, As::kUser}) {
    const PathRun run = Path({Variable("QUARNEL_SERVER")}, as);
    SCOPED_TRACE(run.err);
    ASSERT_EQ(run.status, 0) << run.json.dump(2);
    EXPECT_EQ(run.json["verdict"], "path-mtu");
    EXPECT_EQ(run.json["mtu"], std::stoi(Variable("QUARNEL_NARROW_MTU")));
    EXPECT_EQ(run.json["narrowing"]["ttl"], std::stoi(Variable("QUARNEL_NARROW_HOP")));
    // Router k answers from 198.19.k.2, its address towards the client.
    for (int ttl = 1; ttl <= routers_; ++ttl) {
      const std::string address = "198.19." + std::to_string(ttl) + ".2";
      EXPECT_TRUE(std::any_of(run.json["probes"].begin(), run.json["probes"].end(),
                              [&](const Json& probe) {
                                return probe["outcome"] == "time-exceeded" && probe["ttl"] == ttl &&
                                       probe["replier"] == address;
                              }))
          << "hop " << ttl;
    }
    // The round trip of the path as the run saw it: its first echoes', or
    // the farthest router's where its answer took longer (a burst of probes
    // queues behind the relays that delay the links, more so on a busy
    // machine).
    std::vector<double> round_trips;
    double farthest = 0;
    double farthest_sent = 0;
    for (const Json& probe : run.json["probes"]) {
      if (probe["purpose"] == "reachability" && probe["outcome"] == "reply")
        round_trips.push_back(probe["round_trip_ms"].get<double>());
      // The farthest router's first answer.
      if (probe["outcome"] == "time-exceeded" && probe["ttl"] == routers_ && farthest == 0) {
        farthest = probe["round_trip_ms"].get<double>();
        farthest_sent = probe["sent_ms"].get<double>();
      }
    }
    ASSERT_FALSE(round_trips.empty());
    ASSERT_GT(farthest, 0);
    std::sort(round_trips.begin(), round_trips.end());
    const double round_trip = std::max(round_trips[round_trips.size() / 2], farthest);
    // The farthest router was asked well before the destination's first
    // reply came (a third of a round trip in, on a quiet machine), and the
    // run ended as soon as it answered: about 1.35 round trips in all on a
    // quiet machine (bench/beyond-echo.sh), up to 1.5 where a busy one holds
    // up the relays that carry the first routers' answers.
    EXPECT_LE(farthest_sent, 0.5 * round_trip) << "a round trip of " << round_trip << " ms";
    EXPECT_LE(run.json["duration_ms"].get<double>(), farthest_sent + farthest + 0.1 * round_trip)
        << "a round trip of " << round_trip << " ms";
  }
}

}  // namespace
}  // namespace quarnel::testing
