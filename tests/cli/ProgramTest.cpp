// The built binary without a network: which stream gets what, and the exit
// status of help, version, wrong usage and output that cannot be written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"

namespace quarnel::testing {
namespace {

// Runs the built command-line program as a child process and checks its exit status, its stdout
// lines and its stderr text. The helper puts the binary's path in front of the arguments and
// passes on an optional path for stdout; the tests then read status, out and err from the result.
// The statuses told apart are 0 for help and version, 1 for a measurement that failed, 2 for wrong
// usage and 3 for output that cannot be written.
Finished Cli(std::vector<std::string> args, const char* stdout_path = nullptr) {
  args.insert(args.begin(), QUARNEL_CLI_BINARY);
  return RunToEnd(args, stdout_path);
}

TEST(Program, HelpGoesToStdoutAndExitsZero) {
  const Finished help = Cli({"--help"});
  EXPECT_EQ(help.status, 0);
  // Ends the test on empty output, because front() on an empty vector is undefined.
  ASSERT_FALSE(help.out.empty());
  EXPECT_EQ(help.out.front(), "Usage: quarnel-cli mtu HOST");
  EXPECT_EQ(help.err, "");
}

TEST(Program, VersionIsTheProjectVersion) {
  const Finished version = Cli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::vector<std::string>{"quarnel-cli 1.0.0.0"});
  EXPECT_EQ(version.err, "");
}

TEST(Program, WrongUsageExitsTwoWithTheMessageAndUsageOnStderrOnly) {
  // No command, a missing host, a negative count, and 2147483648, which is one more than a signed
  // 32-bit integer holds.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"mtu"},
      {"bench", "198.18.2.2", "--steps", "-1"},
      {"bench", "198.18.2.2", "--max", "2147483648"},
  };
  for (const auto& args : cases) {
    const Finished run = Cli(args);
    SCOPED_TRACE(run.err);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.empty());
    // With position 0, rfind can match at the start alone, so this is a starts-with check.
    EXPECT_EQ(run.err.rfind("quarnel-cli: ", 0), 0u);
    // The synopsis of the command that was wrong, or of all where none was.
    const std::string usage = args.empty() ? "Usage: quarnel-cli mtu HOST\n"
                                           : "\nUsage: quarnel-cli " + args.front() + " HOST";
    EXPECT_NE(run.err.find(usage), std::string::npos);
    EXPECT_NE(run.err.find("Try 'quarnel-cli --help' for more.\n"), std::string::npos);
  }
}

TEST(Program, PathReadsItsOwnOptionsAndExitsTwoOnWrongUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {"path"},
      {"path", "-4", "-6", "example.net"},
      {"path", "example.net", "--timeout", "soon"},
      {"path", "example.net", "--steps", "3"},
  };
  for (const auto& args : cases) {
    const Finished run = Cli(args);
    SCOPED_TRACE(run.err);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(run.err.rfind("quarnel-cli: path: ", 0), 0u);
    EXPECT_NE(run.err.find("Usage: quarnel-cli path HOST"), std::string::npos);
  }
  const Finished help = Cli({"path", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  ASSERT_FALSE(help.out.empty());
}

// 0.0.0.0 is refused without sending, so the measurements need no network.
TEST(Program, OutputThatCannotBeWrittenIsAnErrorOfItsOwn) {
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},          {"--version"},
      {"mtu", "0.0.0.0"},  {"bench", "0.0.0.0", "--steps", "2"},
      {"path", "0.0.0.0"}, {"path", "--help"},
  };
  for (const auto& args : cases) {
    // Writes to /dev/full fail with ENOSPC, whose text ends the message below. Status 3 takes the
    // place of the 0 that help gives and of the 1 that bench gives for 0.0.0.0.
    const Finished run = Cli(args, "/dev/full");
    SCOPED_TRACE(args.front());
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("quarnel-cli: write error: No space left on device\n"),
              std::string::npos)
        << run.err;
  }
}

TEST(Program, SaysWhichAddressIsProbedWhenTheTextDoesNotSpellItOut) {
  struct Case {
    const char* host;
    const char* said;  // empty: nothing about the address
  };
  for (const Case& c : {Case{"0.0.0.0", ""}, Case{"0", "quarnel-cli: 0 resolves to 0.0.0.0\n"},
                        Case{"00.0.0", "quarnel-cli: 00.0.0 resolves to 0.0.0.0\n"}}) {
    SCOPED_TRACE(c.host);
    const Finished run = Cli({"bench", c.host, "--steps", "1"});
    EXPECT_EQ(run.status, 1);
    // Comparing two truths checks both ways: the notice appears for 0 and 00.0.0 and stays away
    // for 0.0.0.0.
    EXPECT_EQ(run.err.find("resolves to") != std::string::npos, *c.said != '\0') << run.err;
    if (*c.said != '\0') {
      EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    }
    // Never sent (11018, or -1 where no ICMP socket opens): no time, no rate.
    ASSERT_GE(run.out.size(), 2u);
    // One step without --max gives a single row of 1024 bytes. The comparison stops before the
    // status field, which varies.
    EXPECT_EQ(run.out[1].rfind("1\t1024\t0\t0 bytes/sec\t", 0), 0u) << run.out[1];
  }
}

}  // namespace
}  // namespace quarnel::testing
