// The administrator's limits: which rules of the file count for whom, what
// does not read, and which files are trusted at all.
#include "prober/ProberLimits.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace quarnel::prober {
namespace {

// The rules below reach this identity two ways: `user:quarnel-exporter` by its name and `group:27`
// by the second of its group numbers.
ClientIdentity Exporter() {
  return {999, "quarnel-exporter", {999, 27}, {"quarnel-exporter", "netops"}};
}

ClientIdentity Someone() {
  return {1000, "alice", {1000}, {"alice"}};
}

TEST(ProberLimits, RulesApplyInOrderToWhomTheyNameAndALaterOneWins) {
  const std::string text =
      "# the machine's rules\n"
      "*  rate=400 burst=2\n"
      "user:quarnel-exporter rate=1000 burst=200 outstanding=10000   # the service\n"
      "group:27 outstanding=20000\n"
      "user:1000 burst=1\n";
  struct Case {
    const char* what;
    ClientIdentity who;
    ProberLimits limits;
  };
  // The limits stand as rate, burst, outstanding. For the exporter `*` gives 400 and 2, its user
  // rule replaces these with 1000 and 200 and sets 10000, then the group rule changes outstanding
  // alone to 20000. A setting that no matching rule names keeps its ordinary value, such as the
  // 100 outstanding of the other two.
  const Case cases[] = {
      {"by name, then by group number", Exporter(), {1000, 200, 20000}},
      {"everyone's, then by user number", Someone(), {400, 1, 100}},
      {"everyone's alone", {1001, "bob", {1001}, {"bob"}}, {400, 2, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case, so a complaint about the comments or the uneven spacing in the text
    // would show under the case that caused it.
    std::vector<std::string> problems;
    EXPECT_EQ(LimitsFor(text, c.who, problems), c.limits);
    EXPECT_TRUE(problems.empty());
  }
  std::vector<std::string> problems;
  EXPECT_EQ(LimitsFor("", Someone(), problems), kOrdinaryLimits);
}

TEST(ProberLimits, ALineThatDoesNotReadIsNamedAndCountsForNothing) {
  const std::string text =
      "*  rate=1000\n"
      "users:alice rate=5000\n"
      "user:alice rate=5000 speed=3\n"
      "user:alice rate=-1\n"
      "user:alice burst=0\n"
      "user:alice\n"
      "user:alice outstanding=1000000\n";
  std::vector<std::string> problems;
  const ProberLimits limits = LimitsFor(text, Someone(), problems);
  EXPECT_EQ(limits, (ProberLimits{1000, kOrdinaryLimits.burst, kMostLimits.outstanding}));
  ASSERT_EQ(problems.size(), 6u);
  // `rfind` with position 0 matches at the start alone, so this checks a prefix; lines are counted
  // from 1.
  EXPECT_EQ(problems[0].rfind("line 2: ", 0), 0u) << problems[0];
  EXPECT_NE(problems[1].find("speed=3"), std::string::npos) << problems[1];
  EXPECT_NE(problems[5].find("outstanding is at most 60000"), std::string::npos) << problems[5];
}

TEST(ProberLimits, OnlyAFileThatRootAloneCanWriteIsRead) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "files owned by root need root to make";
  }
  // `mkdtemp` writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char folder_template[] = "/tmp/quarnel-limits-XXXXXX";
  const std::string folder = ::mkdtemp(folder_template);
  ::chmod(folder.c_str(), 0755);
  const std::string file = folder + "/prober.conf";
  std::ofstream(file) << "* rate=1000\n";
  std::string problem;
  ::chmod(file.c_str(), 0644);
  EXPECT_EQ(ReadTrustedConfiguration(file, problem), "* rate=1000\n");
  EXPECT_TRUE(problem.empty()) << problem;
  ::chmod(file.c_str(), 0664);
  // From here on one condition is broken at a time and put right before the next, so that a
  // refusal has a single cause. Here it is the group's write bit.
  EXPECT_FALSE(ReadTrustedConfiguration(file, problem));
  EXPECT_NE(problem.find("is ignored"), std::string::npos) << problem;
  ::chmod(file.c_str(), 0644);
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  problem.clear();
  EXPECT_FALSE(ReadTrustedConfiguration(file, problem)) << "owned by another user";
  // Ownership goes back to root first; otherwise the check of the folder's mode would pass because
  // of the file's owner.
  ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  ::chmod(folder.c_str(), 0777);
  problem.clear();
  EXPECT_FALSE(ReadTrustedConfiguration(file, problem)) << "in a folder anyone may write";
  ::chmod(folder.c_str(), 0755);
  const std::string link = folder + "/link.conf";
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  problem.clear();
  EXPECT_FALSE(ReadTrustedConfiguration(link, problem)) << "through a symbolic link";
  problem.clear();
  EXPECT_FALSE(ReadTrustedConfiguration(folder + "/none.conf", problem));
  EXPECT_TRUE(problem.empty()) << "no file is no problem: " << problem;
  EXPECT_EQ(std::system(("rm -rf " + folder).c_str()), 0);
}

}  // namespace
}  // namespace quarnel::prober
