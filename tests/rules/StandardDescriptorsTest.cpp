// A program started with a standard descriptor closed: the next descriptor it
// opens must not take that number, and using the closed one still fails.
#include "rules/StandardDescriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace quarnel {
namespace {

TEST(StandardDescriptors, ClosedOnesAreTakenBeforeAnythingElseCanTakeThemAndStillFail) {
  // One alone, and several at once (all three are looked at together).
  const std::vector<std::vector<int>> cases = {{STDIN_FILENO},
                                               {STDOUT_FILENO},
                                               {STDERR_FILENO},
                                               {STDIN_FILENO, STDERR_FILENO},
                                               {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}};
  for (const std::vector<int>& closed : cases) {
    std::string named = "closed:";
    for (const int fd : closed) {
      named += " " + std::to_string(fd);
    }
    SCOPED_TRACE(named);
    const pid_t child = ::fork();
    if (child == 0) {
      for (const int fd : closed) {
        ::close(fd);
      }
      if (!OpenClosedStandardDescriptors()) {
        ::_exit(10);
      }
      int pair[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || pair[0] <= STDERR_FILENO) {
        ::_exit(11);
      }
      for (const int fd : closed) {
        char byte = 'x';
        const ssize_t used = fd == STDIN_FILENO ? ::read(fd, &byte, 1) : ::write(fd, &byte, 1);
        if (used >= 0 || errno != EBADF) {
          ::_exit(12);
        }
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST(StandardDescriptors, OpenOnesStayAsTheyAre) {
  const int before = ::fcntl(STDOUT_FILENO, F_GETFL);
  ASSERT_TRUE(OpenClosedStandardDescriptors());
  EXPECT_EQ(::fcntl(STDOUT_FILENO, F_GETFL), before);
}

}  // namespace
}  // namespace quarnel
