// The built binary over the real ICMP layer, on the client of the test
// network that tests/netns/with-path.sh makes: a router, a server behind a
// narrower link, a silent host and an unreachable net.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TestPath.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;

using test_path::Variable;

class OnTestPath : public test_path::OnTestPath {
 protected:
  static std::vector<std::string> Cli(std::vector<std::string> args) {
    args.insert(args.begin(), QUARNEL_CLI_BINARY);
    return args;
  }
};

std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  std::istringstream in(line);
  for (std::string cell; std::getline(in, cell, '\t');)
    cells.push_back(cell);
  return cells;
}

TEST_F(OnTestPath, MtuAdvisesTheNarrowerLinksMtu) {
  const int narrow = std::stoi(Variable("QUARNEL_NARROW_MTU"));
  const Finished run = RunToEnd(Cli({"mtu", Variable("QUARNEL_SERVER")}));
  SCOPED_TRACE(run.err);
  EXPECT_EQ(run.status, 0);
  ASSERT_GE(run.out.size(), 2u);
  EXPECT_EQ(run.out.front(), "Size\tAction\tResult");
  const std::string payload = std::to_string(narrow - 28);
  EXPECT_EQ(run.out.back(),
            payload + "\tUse " + payload + "+28=" + std::to_string(narrow) + " for MaxMTU\tOK");
  EXPECT_EQ(run.out[1], "1500\tPacket has to be fragmented\tOK");
  EXPECT_LE(run.out.size(), 1u + 13u);
  EXPECT_EQ(run.err, "");
}

TEST_F(OnTestPath, MtuEndsOnErrorForAnUnreachableAndASilentHost) {
  struct Case {
    const char* variable;
    std::string action;
  };
  for (const Case& c :
       {Case{"QUARNEL_UNREACHABLE", "Result: 11003"}, Case{"QUARNEL_SILENT", "Timeout"}}) {
    SCOPED_TRACE(c.variable);
    const Finished run = RunToEnd(Cli({"mtu", Variable(c.variable)}));
    EXPECT_EQ(run.status, 1);
    ASSERT_GE(run.out.size(), 2u);
    // The client's own 1500-byte link refuses 1500 first; the failure follows.
    EXPECT_EQ(run.out[1], "1500\tPacket has to be fragmented\tOK");
    EXPECT_EQ(run.out.back(), "782\t" + c.action + "\tError");
    EXPECT_NE(run.err, "");
  }
}

TEST_F(OnTestPath, BenchAcrossTheNarrowerLinkSucceedsOnEveryStep) {
  const Finished run =
      RunToEnd(Cli({"bench", Variable("QUARNEL_SERVER"), "--steps", "5", "--max", "5000"}));
  SCOPED_TRACE(run.err);
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.out.size(), 1u + 5u + 3u);
  EXPECT_EQ(run.out.front(), "#\tSize\tTime\tThroughput\tStatus");
  for (int step = 1; step <= 5; ++step) {
    const auto cells = Cells(run.out[static_cast<std::size_t>(step)]);
    ASSERT_EQ(cells.size(), 5u);
    EXPECT_EQ(cells[0], std::to_string(step));
    EXPECT_EQ(cells[1], std::to_string(step * 1000));
    EXPECT_EQ(cells[4], "Success");
  }
  EXPECT_EQ(run.out[6], "Bytes sent:\t15000");
  EXPECT_EQ(run.out[7].rfind("Total time:\t", 0), 0u);
  EXPECT_EQ(run.out[8].rfind("Throughput:\t", 0), 0u);
}

// A router that rewrites the echo reply's source, as a NAT or a load balancer
// may, for as long as the object lives.
class RewrittenReplySource {
 public:
  RewrittenReplySource(const std::string& from, const std::string& to) {
    const std::vector<std::vector<std::string>> steps = {
        {"add", "table", "ip", kTable},
        {"add", "chain", "ip", kTable, "forward", "{ type filter hook forward priority 0 ; }"},
        {"add", "rule", "ip", kTable, "forward", "ip", "saddr", from, "icmp", "type", "echo-reply",
         "ip", "saddr", "set", to},
    };
    for (const auto& step : steps)
      ok_ = ok_ && Nft(step).status == 0;
  }
  ~RewrittenReplySource() { Nft({"delete", "table", "ip", kTable}); }
  RewrittenReplySource(const RewrittenReplySource&) = delete;
  RewrittenReplySource& operator=(const RewrittenReplySource&) = delete;

  bool Ok() const { return ok_; }

 private:
  static constexpr const char* kTable = "quarnel_rewrite";
  static Finished Nft(std::vector<std::string> args) {
    args.insert(args.begin(),
                {"/usr/sbin/ip", "netns", "exec", Variable("QUARNEL_NS_ROUTER"), "/usr/sbin/nft"});
    return RunToEnd(args);
  }
  bool ok_ = true;
};

// Both kinds of socket take the reply by its numbers and cookie, whoever
// sent it: root gets a raw socket, an ordinary user a ping socket.
TEST_F(OnTestPath, AReplyFromAnotherAddressIsStillTakenAndSaidOnStderr) {
  const std::string server = Variable("QUARNEL_SERVER");
  const std::string stranger = "198.18.2.77";
  const RewrittenReplySource rewrite(server, stranger);
  ASSERT_TRUE(rewrite.Ok()) << "nft (Debian package nftables) could not set up the rewrite";
  const int narrow = std::stoi(Variable("QUARNEL_NARROW_MTU"));
  const std::string payload = std::to_string(narrow - 28);

  struct Way {
    const char* who;
    const char* ping_group_range;  // closed: even root gets a raw socket
    std::vector<std::string> prefix;
  };
  const std::vector<Way> ways = {
      {"root, raw socket", "1 0", {}},
      {"user 65534, ping socket", "0 2147483647", AsNobody()},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.who);
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << way.ping_group_range;
    std::vector<std::string> args = way.prefix;
    for (const std::string& arg : Cli({"mtu", server}))
      args.push_back(arg);
    const Finished run = RunToEnd(args);
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(),
              payload + "\tUse " + payload + "+28=" + std::to_string(narrow) + " for MaxMTU\tOK");
    EXPECT_EQ(run.err, "quarnel-cli: the reply to " + server + " came from " + stranger + "\n");
  }
  std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "1 0";
}

// A run long enough to be under way when the signal comes: one byte more per
// step, a million steps.
TEST_F(OnTestPath, CtrlCAfterTheSecondRowStopsWithTheTotals) {
  ChildProcess child(
      Cli({"bench", Variable("QUARNEL_SERVER"), "--steps", "1000000", "--max", "1000000"}));
  for (int line = 0; line < 3; ++line)
    ASSERT_TRUE(child.ReadLine(10s)) << line;
  child.Signal(SIGINT);
  child.Signal(SIGINT);  // a second press must do no harm

  EXPECT_EQ(child.Wait(), 130) << child.Err();
  const auto& lines = child.OutLines();
  ASSERT_GE(lines.size(), 1u + 2u + 3u);
  const std::size_t rows = lines.size() - 4;
  EXPECT_LT(rows, 100000u);
  long long sent = 0;
  for (std::size_t step = 1; step <= rows; ++step) {
    const auto cells = Cells(lines[step]);
    ASSERT_EQ(cells.size(), 5u) << lines[step];
    EXPECT_EQ(cells[0], std::to_string(step));
    EXPECT_EQ(cells[4], "Success") << lines[step];
    sent += std::stoll(cells[1]);
  }
  EXPECT_EQ(lines[rows + 1], "Bytes sent:\t" + std::to_string(sent));
  EXPECT_EQ(lines[rows + 2].rfind("Total time:\t", 0), 0u);
  EXPECT_EQ(lines[rows + 3].rfind("Throughput:\t", 0), 0u);
}

// The signal lands while the process waits for a reply that never comes: the
// wait must run its full time, not end early on the interruption.
TEST_F(OnTestPath, CtrlCDuringAWaitLetsTheEchoUnderWayFinish) {
  ChildProcess child(Cli({"bench", Variable("QUARNEL_SILENT"), "--steps", "3"}));
  ASSERT_TRUE(child.ReadLine(10s));  // the header
  std::this_thread::sleep_for(500ms);
  child.Signal(SIGINT);

  EXPECT_EQ(child.Wait(), 130) << child.Err();
  const auto& lines = child.OutLines();
  ASSERT_EQ(lines.size(), 1u + 1u + 3u);
  const auto cells = Cells(lines[1]);
  ASSERT_EQ(cells.size(), 5u);
  EXPECT_EQ(cells[4], "Timeout");
  EXPECT_GE(std::stoi(cells[2]), 4900);
  EXPECT_EQ(lines[2], "Bytes sent:\t0");
}

// A search waiting on a silent host's echo ends the moment Ctrl+C comes, with
// the rows that were complete; SIGTERM ends the other two commands as Ctrl+C
// does, with what they know, and says which signal it was.
TEST_F(OnTestPath, StopSignalsEndEachCommandWithWhatIsKnown) {
  {
    ChildProcess child(Cli({"mtu", Variable("QUARNEL_SILENT")}));
    ASSERT_TRUE(child.ReadLine(10s));  // the header
    ASSERT_TRUE(child.ReadLine(10s));  // 1500, refused by the client's own link
    std::this_thread::sleep_for(300ms);
    const auto signalled = std::chrono::steady_clock::now();
    child.Signal(SIGINT);
    EXPECT_EQ(child.Wait(), 130) << child.Err();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 2s);
    EXPECT_EQ(child.OutLines().size(), 2u);
    EXPECT_NE(child.Err().find("stopped"), std::string::npos) << child.Err();
  }
  {
    ChildProcess child(Cli({"bench", Variable("QUARNEL_SERVER"), "--steps", "1000000"}));
    for (int line = 0; line < 3; ++line)
      ASSERT_TRUE(child.ReadLine(10s)) << line;
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 143) << child.Err();
    ASSERT_GE(child.OutLines().size(), 3u);
    EXPECT_EQ(child.OutLines()[child.OutLines().size() - 3].rfind("Bytes sent:\t", 0), 0u);
  }
  {
    // Echoes alone: the silent host answers UDP, which ends a default run
    // at once.
    ChildProcess child(Cli({"path", Variable("QUARNEL_SILENT"), "--protocol", "icmp"}));
    std::this_thread::sleep_for(500ms);
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 143) << child.Err();
    ASSERT_FALSE(child.OutLines().empty());
    EXPECT_EQ(child.OutLines().front().rfind("Stopped before a verdict", 0), 0u)
        << child.OutLines().front();
  }
}

}  // namespace
}  // namespace quarnel::testing
