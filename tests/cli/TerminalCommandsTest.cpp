// The two commands against a modelled path: what lands on stdout and stderr,
// when it lands there, and the exit status.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "ModelPath.h"
#include "cli/Commands.h"
#include "cli/TerminalWindow.h"
#include "probe/packet/EchoSizes.h"
#include "rules/ProberPath.h"
#include "rules/StatusDescription.h"

namespace quarnel::cli {
namespace {

using quarnel::testing::Always;
using quarnel::testing::LimitedPath;
using quarnel::testing::ModelPath;
using quarnel::testing::Outcome;
using quarnel::testing::PathRule;
using quarnel::testing::Scripted;

// Runs the mtu and bench commands in-process against a ModelPath and compares their text and exit
// codes. CliRun joins string streams, an interrupt flag and the modelled path into one Terminal;
// its Mtu and Bench fill a CommandLine and call RunMtu or RunBench. The PathRule given at
// construction decides what the echoes return. A DuringEcho hook lets a test look at the output or
// raise the interrupt while an echo is under way, so it must be set before the command runs.
// Output accumulates in the streams, so a looped case needs a fresh CliRun.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline yields no extra entry after a final newline, so the size is the number of rows
  // printed, and empty text gives no lines.
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// Counts tabs and adds one, so empty columns count too and an empty line has one field.
std::size_t Fields(const std::string& line) {
  return static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')) + 1;
}

struct CliRun {
  explicit CliRun(PathRule rule) : path(std::move(rule)) {}

  int Mtu(const std::string& host) {
    CommandLine line;
    line.action = Action::Mtu;
    line.host = host;
    return RunMtu(line, terminal);
  }
  int Bench(std::int32_t steps, std::int32_t max_packet_size,
            const std::string& host = "198.18.2.2") {
    CommandLine line;
    line.action = Action::Bench;
    line.host = host;
    line.steps = steps;
    line.max_packet_size = max_packet_size;
    return RunBench(line, terminal);
  }
  std::vector<std::string> OutLines() const { return Lines(out.str()); }

  ModelPath path;
  std::ostringstream out;
  std::ostringstream err;
  // Tests store here what a signal handler would: 1 leads to kExitInterrupted and SIGTERM to
  // kExitTerminated.
  volatile std::sig_atomic_t interrupt = 0;
  // Members are initialised in the order they are declared, so the streams, the flag and the path
  // must stay above the terminal built from them. The last value is the program path that the
  // advice on running as root repeats.
  Terminal terminal{out, err, interrupt, path, "/opt/q/quarnel-cli"};
};

TEST(MtuCommand, PrintsEachRowOnceItsProbeHasReturnedAndExitsZeroOnConvergence) {
  CliRun run(LimitedPath(1372));
  std::vector<std::size_t> lines_at_send;
  run.path.DuringEcho([&](std::size_t) { lines_at_send.push_back(run.OutLines().size()); });

  EXPECT_EQ(run.Mtu("198.18.2.2"), kExitDone);

  const auto lines = run.OutLines();
  // The header plus one row for each probe: the closing "Use" row stands in for the last probe's
  // reply row and is not an extra one.
  ASSERT_EQ(lines.size(), run.path.Probes().size() + 1);
  EXPECT_EQ(lines.front(), "Size\tAction\tResult");
  EXPECT_EQ(lines[1], "1500\tPacket has to be fragmented\tOK");
  EXPECT_EQ(lines[2], "782\tReply time: 1 ms\tOK");
  // 1372 bytes of echo payload plus 28 for the IPv4 header (20) and the ICMP header (8) make a
  // packet of 1400.
  EXPECT_EQ(lines.back(), "1372\tUse 1372+28=1400 for MaxMTU\tOK");
  for (const auto& line : lines)
    EXPECT_EQ(Fields(line), 3u) << line;
  // While echo k is under way, the header and the k-1 earlier rows are out.
  for (std::size_t k = 0; k < lines_at_send.size(); ++k)
    EXPECT_EQ(lines_at_send[k], k + 1);
  EXPECT_EQ(run.err.str(), "");
}

// One way for the search to fail: how the path answers, the row the output must end with, and the
// status that stderr must explain.
struct FailedSearch {
  const char* name;
  PathRule rule;
  std::string last_row;
  std::int32_t explained_status;
};

TEST(MtuCommand, EndsOnErrorWithExitOneAndExplainsTheStatusOnStderr) {
  // A timeout has words of its own in the row, while an unreachable host shows its number, 11003.
  // In the second case the first echo, 1500, is too big, so the search goes on to 782 and fails
  // there.
  const std::vector<FailedSearch> cases = {
      {"timeout", Always({IP_REQ_TIMED_OUT, 0}), "1500\tTimeout\tError", IP_REQ_TIMED_OUT},
      {"unreachable later",
       Scripted({{IP_PACKET_TOO_BIG, 0}}, Always({IP_DEST_HOST_UNREACHABLE, 0})),
       "782\tResult: 11003\tError", IP_DEST_HOST_UNREACHABLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CliRun run(c.rule);
    EXPECT_EQ(run.Mtu("198.18.2.2"), kExitFailed);
    EXPECT_EQ(run.OutLines().back(), c.last_row);
    // Compares the whole of stderr, so a second message, or one for the earlier too-big answer,
    // would fail here.
    EXPECT_EQ(run.err.str(), "quarnel-cli: " + DescribeStatus(c.explained_status) + "\n");
  }
}

TEST(MtuCommand, WithoutAnIcmpSocketSaysHowToAllowItAndStillPrintsTheRow) {
  CliRun run(LimitedPath(1372));
  // The refusal's errno takes the place of an echo status in the row below, and the search ends
  // there although no probe was sent.
  run.path.RefuseToOpen(EPERM);

  EXPECT_EQ(run.Mtu("198.18.2.2"), kExitFailed);

  EXPECT_EQ(run.OutLines(),
            (std::vector<std::string>{"Size\tAction\tResult",
                                      "1500\tResult: " + std::to_string(EPERM) + "\tError"}));
  const auto err = Lines(run.err.str());
  // The three ways to allow the socket must share one line; the loop below looks for them in
  // err[0].
  ASSERT_EQ(err.size(), 1u) << run.err.str();
  // The front end never holds the capability: the prober does.
  for (const std::string& way :
       {std::string("ping_group_range"),
        "setcap cap_net_raw+ep " + std::string(InstalledProberPath()) + ")",
        std::string("run /opt/q/quarnel-cli as root")}) {
    EXPECT_NE(err[0].find(way), std::string::npos) << way;
  }
  EXPECT_TRUE(run.path.Probes().empty());
}

TEST(BenchCommand, PrintsRowsThenTheTotalsAsTheLabelsShowThem) {
  CliRun run(LimitedPath(1500, 20));
  std::vector<std::size_t> lines_at_send;
  run.path.DuringEcho([&](std::size_t) { lines_at_send.push_back(run.OutLines().size()); });

  EXPECT_EQ(run.Bench(3, 1024), kExitDone);

  // Sizes are multiples of 1024 / 3 = 341. Throughput is in units of 1024 bytes and cut, not
  // rounded: 1023 bytes in 20 ms are 51150 bytes/sec, or 49.95, shown as 49. The total, 2046 bytes
  // in 60 ms, is 34100 bytes/sec, shown as 33.
  EXPECT_EQ(run.out.str(),
            "#\tSize\tTime\tThroughput\tStatus\n"
            "1\t341\t20\t16 kbytes/sec\tSuccess\n"
            "2\t682\t20\t33 kbytes/sec\tSuccess\n"
            "3\t1023\t20\t49 kbytes/sec\tSuccess\n"
            "Bytes sent:\t2046\n"
            "Total time:\t60\n"
            "Throughput:\t33 kbytes/sec\n");
  // The header is out before the first echo, and a row is added before the next echo starts.
  EXPECT_EQ(lines_at_send, (std::vector<std::size_t>{1, 2, 3}));
  EXPECT_EQ(run.err.str(), "");
}

TEST(BenchCommand, ARunWithoutASuccessKeepsTheInitialTotalsAndExitsOne) {
  CliRun run(Always({IP_DEST_HOST_UNREACHABLE, 0}));

  EXPECT_EQ(run.Bench(2, 100), kExitFailed);

  const auto lines = run.OutLines();
  // A header, two rows and three totals. The indexes below rely on this count.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1].substr(lines[1].rfind('\t')), "\thost unreachable");
  EXPECT_EQ(lines[3], "Bytes sent:\t0");
  EXPECT_EQ(lines[4], "Total time:\t0");
  // The untouched total is a bare 0 without a unit, unlike the "0 bytes/sec" of a failed row.
  EXPECT_EQ(lines[5], "Throughput:\t0");
  EXPECT_EQ(run.err.str(), "quarnel-cli: " + DescribeStatus(IP_DEST_HOST_UNREACHABLE) + "\n");
}

// The benchmark never sets the don't-fragment flag: its 11009 is a size that
// no echo carries, and the words must not speak of the flag.
TEST(BenchCommand, ExplainsATooBigSizeWithoutTheDontFragmentFlag) {
  CliRun run(LimitedPath(1500));
  // An IPv4 echo carries at most 65535 - 20 - 8 = 65507 bytes of payload, so 70000 cannot be sent
  // whatever the path allows.
  EXPECT_EQ(run.Bench(1, 70000), kExitFailed);
  EXPECT_EQ(run.OutLines()[1], "1\t70000\t0\t0 bytes/sec\t11009");
  const std::string err = run.err.str();
  EXPECT_EQ(err, "quarnel-cli: " + DescribeBenchmarkStatus(IP_PACKET_TOO_BIG) + "\n");
  EXPECT_EQ(err.find("fragment"), std::string::npos) << err;
  EXPECT_NE(err.find("nothing was sent"), std::string::npos) << err;
}

// A link-local address without its interface: both commands say how to give
// it, before the rows, as ping does, and that is the explanation.
TEST(Commands, SayHowToGiveTheInterfaceOfALinkLocalAddress) {
  for (const bool bench : {false, true}) {
    SCOPED_TRACE(bench ? "bench" : "mtu");
    CliRun run(Always({IP_GENERAL_FAILURE, 0}));
    EXPECT_EQ(bench ? run.Bench(2, 100, "fe80::1") : run.Mtu("fe80::1"), kExitFailed);
    // An exact match: the general failure that the path returns gets no second explanation after
    // this one.
    EXPECT_EQ(run.err.str(),
              "quarnel-cli: fe80::1 is a link-local address, which needs the "
              "interface it is on: use: address%<ifname|scope-id>, e.g. "
              "fe80::1%eth0\n");
  }
  // With the interface, nothing of it.
  CliRun scoped(LimitedPath(1372));
  scoped.Mtu("fe80::1%1");
  EXPECT_EQ(scoped.err.str().find("link-local"), std::string::npos) << scoped.err.str();
}

// Over IPv6 the limit that the words give is IPv6's.
TEST(BenchCommand, ATooBigSizeOverIpv6IsSaidWithTheIpv6Limit) {
  CliRun run(LimitedPath(1500));
  EXPECT_EQ(run.Bench(1, 70000, "2001:db8::2"), kExitFailed);
  const std::string err = run.err.str();
  EXPECT_NE(err.find("one IPv6 echo can carry (" + std::to_string(kMaxEcho6Payload) + " bytes"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("IPv4"), std::string::npos) << err;
}

// A router rewriting the reply's source: the rows are the same, and stderr
// says once who answered.
TEST(Commands, SayOnceWhenTheReplyCameFromAnotherAddress) {
  // inet_addr gives the address in network byte order, the form in which the modelled outcome
  // takes it.
  const std::uint32_t replier = inet_addr("198.18.2.9");
  for (const bool bench : {false, true}) {
    SCOPED_TRACE(bench ? "bench" : "mtu");
    CliRun run(Always({IP_SUCCESS, 3, true, replier}));
    EXPECT_EQ(bench ? run.Bench(3, 300) : run.Mtu("198.18.2.2"), kExitDone);
    EXPECT_EQ(run.err.str(), "quarnel-cli: the reply to 198.18.2.2 came from 198.18.2.9\n");
  }
  // A reply from the very address that was asked is the normal case and must leave stderr empty.
  CliRun same(Always({IP_SUCCESS, 3, true, inet_addr("198.18.2.2")}));
  EXPECT_EQ(same.Bench(2, 200), kExitDone);
  EXPECT_EQ(same.err.str(), "");
}

TEST(BenchCommand, ZeroStepsSendsNothingAndExitsZero) {
  CliRun run(LimitedPath(1500));
  // Without an echo nothing has failed, so the status is 0, unlike a run whose echoes all fail,
  // which also shows zero totals.
  EXPECT_EQ(run.Bench(0, 1024), kExitDone);
  EXPECT_EQ(run.out.str(),
            "#\tSize\tTime\tThroughput\tStatus\n"
            "Bytes sent:\t0\nTotal time:\t0\nThroughput:\t0\n");
  EXPECT_TRUE(run.path.Probes().empty());
}

TEST(BenchCommand, AnInterruptDuringAnEchoStopsAfterItsRowLikeTheStopButton) {
  CliRun run(LimitedPath(1500, 2));
  // Ctrl+C pressed while the third echo is under way.
  run.path.DuringEcho([&](std::size_t echo) {
    // Echoes are counted from 0, so 2 is the third.
    if (echo == 2)
      run.interrupt = 1;
  });

  EXPECT_EQ(run.Bench(10, 1024), kExitInterrupted);

  // Steps of 1024 / 10 = 102 bytes. The echo under way is finished and counted, and a fourth is
  // not sent.
  EXPECT_EQ(run.path.ProbeSizes(), (std::vector<std::size_t>{102, 204, 306}));
  const auto lines = run.OutLines();
  ASSERT_EQ(lines.size(), 1u + 3u + 3u);
  // 306 bytes in 2 ms are 153000 bytes/sec, and divided by 1024 that is 149.4, cut to 149. The
  // totals below add up the three rows: 102 + 204 + 306 = 612 bytes and 3 * 2 = 6 ms.
  EXPECT_EQ(lines[3], "3\t306\t2\t149 kbytes/sec\tSuccess");
  EXPECT_EQ(lines[4], "Bytes sent:\t612");
  EXPECT_EQ(lines[5], "Total time:\t6");
}

TEST(BenchCommand, SigtermStopsLikeCtrlCAndSaysSoInTheStatus) {
  CliRun run(LimitedPath(1500, 2));
  run.path.DuringEcho([&](std::size_t echo) {
    if (echo == 0)
      run.interrupt = SIGTERM;
  });
  EXPECT_EQ(run.Bench(10, 1024), kExitTerminated);
  const auto lines = run.OutLines();
  ASSERT_EQ(lines.size(), 1u + 1u + 3u);
  EXPECT_EQ(lines[2], "Bytes sent:\t102");
}

TEST(TerminalWindow, AnInterruptWhileTheButtonReadsStartStartsNothing) {
  ModelPath path(LimitedPath(1500));
  std::ostringstream out;
  // The flag is already set before the window handles its first events, so there is no run for it
  // to stop.
  volatile std::sig_atomic_t interrupt = 1;
  CommandLine inputs;
  inputs.host = "198.18.2.2";
  inputs.steps = 10;
  inputs.max_packet_size = 1024;
  TerminalWindow window(out, inputs, interrupt, path);

  window.ProcessPendingEvents();

  EXPECT_TRUE(path.Probes().empty());
  EXPECT_EQ(window.StartCaption(), "Start");
  EXPECT_FALSE(window.StoppedByInterrupt());
  // The window uses up the interrupt even though it stopped nothing; left set, it would still be
  // pending for a run started later.
  EXPECT_EQ(interrupt, 0);
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace quarnel::cli
