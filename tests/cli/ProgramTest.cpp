// The built binary without a network: which stream gets what, and the exit
// status of help, version and wrong usage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"

namespace quarnel::testing {
namespace {

Finished Cli(std::vector<std::string> args) {
  args.insert(args.begin(), QUARNEL_CLI_BINARY);
  return RunToEnd(args);
}

TEST(Program, HelpGoesToStdoutAndExitsZero) {
  const Finished help = Cli({"--help"});
  EXPECT_EQ(help.status, 0);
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
    EXPECT_EQ(run.err.rfind("quarnel-cli: ", 0), 0u);
    EXPECT_NE(run.err.find("Usage: quarnel-cli mtu HOST"), std::string::npos);
  }
}

}  // namespace
}  // namespace quarnel::testing
