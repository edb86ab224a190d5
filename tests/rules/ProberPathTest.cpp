// Which prober a front end starts, and what its advice says of the one it
// tried.
#include "rules/ProberPath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "rules/PermissionHint.h"

namespace quarnel {
namespace {

TEST(ProberPath, TheVariableThenTheBuildTreeThenTheInstalledOne) {
  char folder_template[] = "/tmp/quarnel-tree-XXXXXX";
  const std::filesystem::path tree = ::mkdtemp(folder_template);
  std::filesystem::create_directories(tree / "src/cli");
  std::filesystem::create_directories(tree / "src/prober");
  std::filesystem::create_directories(tree / "bin");
  // An empty file without execute permission is enough here: the build tree's prober is chosen
  // because it is there, not because it could run.
  std::ofstream(tree / "src/prober/quarnel-prober") << "";
  const std::string cli = (tree / "src/cli/quarnel-cli").string();
  // No program is created at either path; both serve only as strings. Nothing lies at src/prober
  // for this one to lead to, so it falls through to the installed prober.
  const std::string installed_cli = (tree / "bin/quarnel-cli").string();

  // The variable wins although the build tree has a prober, and its value comes back unchanged.
  EXPECT_EQ(ProberPathFor(cli, "/opt/prober"), "/opt/prober");
  EXPECT_EQ(ProberPathFor(cli, ""), (tree / "src/prober/quarnel-prober").string());
  EXPECT_EQ(ProberPathFor(installed_cli, ""), InstalledProberPath());
  EXPECT_EQ(ProberPathFor("", ""), InstalledProberPath());
  std::filesystem::remove_all(tree);
}

TEST(ProberPath, TheAdviceNamesTheProberTriedAndWhyItDidNotDo) {
  struct Case {
    ProberTrial trial;
    const char* says;
  };
  const Case cases[] = {
      {{"/b/src/prober/quarnel-prober", ENOENT, false}, "it is not there"},
      {{"/b/src/prober/quarnel-prober", EACCES, false}, "it may not be run"},
      {{"/b/src/prober/quarnel-prober", EPROTO, false}, "never said hello"},
      {{"/b/src/prober/quarnel-prober", EPERM, true}, "may not open raw sockets"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const std::string hint = PermissionHint("/b/src/cli/quarnel-cli", c.trial);
    // The command must name the prober that was tried, not the front end passed as the first
    // argument, since the capability belongs on the file that opens the raw socket.
    EXPECT_NE(hint.find("setcap cap_net_raw+ep /b/src/prober/quarnel-prober"), std::string::npos)
        << hint;
    EXPECT_NE(hint.find("/b/src/prober/quarnel-prober was tried: "), std::string::npos) << hint;
    EXPECT_NE(hint.find(c.says), std::string::npos) << hint;
  }
  // Without a trial there is no prober to report on.
  const std::string untried = PermissionHint("quarnel-cli");
  EXPECT_EQ(untried.find("was tried"), std::string::npos) << untried;
}

}  // namespace
}  // namespace quarnel
