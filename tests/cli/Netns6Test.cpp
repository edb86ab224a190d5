// quarnel-cli over IPv6 on the test network that tests/netns/with-path.sh
// makes, as root on a raw socket and as an ordinary user on a ping socket;
// and what a search puts on the wire, counted on the router.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestPath.h"

namespace quarnel::testing {
namespace {

using test_path::SetPingGroupRange;
using test_path::Variable;

std::vector<std::string> Cli(const std::vector<std::string>& prefix,
                             std::vector<std::string> args) {
  std::vector<std::string> argv = prefix;
  argv.push_back(QUARNEL_CLI_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

struct Way {
  const char* who;
  const char* ping_group_range;  // closed: even root gets a raw socket
  std::vector<std::string> prefix;
};

const std::vector<Way>& BothWays() {
  static const std::vector<Way> ways = {
      {"root, raw socket", "1 0", {}},
      {"user 65534, ping socket", "0 2147483647", AsNobody()},
  };
  return ways;
}

class OnTestPath6 : public test_path::OnTestPathWithRawSockets {
 protected:
  void TearDown() override { SetPingGroupRange("1 0"); }
};

// Forgets the path MTUs that this host has learnt, as after a while.
void ForgetPathMtus() {
  ASSERT_EQ(RunToEnd({"/usr/sbin/ip", "-6", "route", "flush", "cache"}).status, 0);
}

// The narrower link is 1400 bytes: 1352 payload bytes and 48 of IPv6 and
// ICMPv6 header. The client's own 1500-byte link refuses 1500 at once.
TEST_F(OnTestPath6, MtuAndBenchOverIpv6ForRootAndAnOrdinaryUser) {
  const std::string advice = "1352\tUse 1352+48=1400 for MaxMTU\tOK";
  for (const Way& way : BothWays()) {
    SCOPED_TRACE(way.who);
    SetPingGroupRange(way.ping_group_range);
    // Fragmented at the source, every step crosses the narrower link, the
    // first one too: the router's report of its MTU, which that echo draws
    // on a path this host knows nothing of yet, is not its outcome.
    ForgetPathMtus();
    const Finished bench = RunToEnd(
        Cli(way.prefix, {"bench", Variable("QUARNEL_SERVER6"), "--steps", "3", "--max", "4500"}));
    EXPECT_EQ(bench.status, 0) << bench.err;
    ASSERT_EQ(bench.out.size(), 1u + 3u + 3u);
    for (std::size_t step = 1; step <= 3; ++step)
      EXPECT_TRUE(bench.out[step].ends_with("\tSuccess")) << bench.out[step];
    EXPECT_EQ(bench.out[4], "Bytes sent:\t9000");

    for (const char* host : {"QUARNEL_SERVER6", "QUARNEL_SERVER6_NAME"}) {
      SCOPED_TRACE(host);
      const Finished run = RunToEnd(Cli(way.prefix, {"mtu", Variable(host)}));
      EXPECT_EQ(run.status, 0) << run.err;
      ASSERT_GE(run.out.size(), 3u);
      EXPECT_EQ(run.out[1], "1500\tPacket has to be fragmented\tOK");
      EXPECT_EQ(run.out.back(), advice);
    }
  }
}

TEST_F(OnTestPath6, MtuOverIpv6EndsOnErrorForTheUnreachablePrefixAndTheSilentHost) {
  struct Case {
    const char* variable;
    std::string last;
  };
  const Case cases[] = {{"QUARNEL_UNREACHABLE6", "782\tResult: 11002\tError"},
                        {"QUARNEL_SILENT6", "782\tTimeout\tError"}};
  for (const Way& way : BothWays()) {
    SCOPED_TRACE(way.who);
    SetPingGroupRange(way.ping_group_range);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.variable);
      const Finished run = RunToEnd(Cli(way.prefix, {"mtu", Variable(c.variable)}));
      EXPECT_EQ(run.status, 1);
      ASSERT_EQ(run.out.size(), 3u) << run.err;
      EXPECT_EQ(run.out[1], "1500\tPacket has to be fragmented\tOK");
      EXPECT_EQ(run.out[2], c.last);
      EXPECT_NE(run.err, "");
    }
  }
}

// Counts the echo requests from the client that reach the router, for as
// long as the object lives.
class EchoRequestCounter {
 public:
  EchoRequestCounter() {
    ok_ = Nft({"add", "table", "inet", kTable}).status == 0 &&
          Nft({"add", "counter", "inet", kTable, "echoes"}).status == 0 &&
          Nft({"add", "chain", "inet", kTable, "prerouting",
               "{ type filter hook prerouting priority -300 ; }"})
                  .status == 0 &&
          Nft({"add", "rule", "inet", kTable, "prerouting", "icmp", "type", "echo-request",
               "counter", "name", "echoes"})
                  .status == 0 &&
          Nft({"add", "rule", "inet", kTable, "prerouting", "icmpv6", "type", "echo-request",
               "counter", "name", "echoes"})
                  .status == 0;
  }
  ~EchoRequestCounter() { Nft({"delete", "table", "inet", kTable}); }
  EchoRequestCounter(const EchoRequestCounter&) = delete;
  EchoRequestCounter& operator=(const EchoRequestCounter&) = delete;

  bool Ok() const { return ok_; }

  // The echo requests since the last call, of both families; -1 when the
  // counter cannot be read.
  long Take() {
    const Finished listed = Nft({"reset", "counters", "table", "inet", kTable});
    for (const std::string& line : listed.out) {
      const std::size_t at = line.find("packets ");
      if (at != std::string::npos)
        return std::stol(line.substr(at + 8));
    }
    return -1;
  }

 private:
  static constexpr const char* kTable = "quarnel_count";
  static Finished Nft(std::vector<std::string> args) {
    args.insert(args.begin(),
                {"/usr/sbin/ip", "netns", "exec", Variable("QUARNEL_NS_ROUTER"), "/usr/sbin/nft"});
    return RunToEnd(args);
  }
  bool ok_ = false;
};

// The rows of a search are those of a path that answers consistently, and
// the sizes above the router's reported next-hop MTU are not sent again:
// of the twelve rows over IPv4 only 782, 1141, 1320, 1410 (which draws the
// report), 1365, 1370, 1371 and 1372 reach the router; over IPv6 782, 1141,
// 1320, 1410, 1342, 1347, 1350, 1351 and 1352.
TEST_F(OnTestPath6, SearchesKeepTheirRowsAndSendNoSizeTheRouterRuledOut) {
  EchoRequestCounter counter;
  ASSERT_TRUE(counter.Ok()) << "nft (Debian package nftables) could not set up the counter";
  struct Case {
    const char* variable;
    std::vector<std::string> sizes;
    std::string advice;
    long echoes;
  };
  const Case cases[] = {
      {"QUARNEL_SERVER",
       {"1500", "782", "1141", "1320", "1410", "1365", "1387", "1376", "1370", "1373", "1371",
        "1372"},
       "Use 1372+28=1400 for MaxMTU",
       8},
      {"QUARNEL_SERVER6",
       {"1500", "782", "1141", "1320", "1410", "1365", "1342", "1353", "1347", "1350", "1351",
        "1352"},
       "Use 1352+48=1400 for MaxMTU",
       9},
  };
  for (const Way& way : BothWays()) {
    SCOPED_TRACE(way.who);
    SetPingGroupRange(way.ping_group_range);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.variable);
      counter.Take();
      const Finished run = RunToEnd(Cli(way.prefix, {"mtu", Variable(c.variable)}));
      EXPECT_EQ(run.status, 0) << run.err;
      ASSERT_EQ(run.out.size(), 1u + c.sizes.size());
      for (std::size_t i = 0; i < c.sizes.size(); ++i) {
        std::istringstream row(run.out[i + 1]);
        std::string size;
        std::getline(row, size, '\t');
        EXPECT_EQ(size, c.sizes[i]) << i;
      }
      EXPECT_NE(run.out.back().find(c.advice), std::string::npos) << run.out.back();
      EXPECT_EQ(counter.Take(), c.echoes);
    }
  }
}

}  // namespace
}  // namespace quarnel::testing
