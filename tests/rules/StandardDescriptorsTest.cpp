// A program started with a standard descriptor closed: the next descriptor it
// opens must not take that number, and using the closed one still fails.
#include "rules/StandardDescriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace quarnel {
namespace {

TEST(StandardDescriptors, AClosedOneIsTakenBeforeAnythingElseCanTakeItAndStillFails) {
  for (const int closed : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    SCOPED_TRACE(closed);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(closed);
      if (!OpenClosedStandardDescriptors()) {
        ::_exit(10);
      }
      int pair[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || pair[0] <= STDERR_FILENO) {
        ::_exit(11);
      }
      char byte = 'x';
      const ssize_t used =
          closed == STDIN_FILENO ? ::read(closed, &byte, 1) : ::write(closed, &byte, 1);
      ::_exit(used < 0 && errno == EBADF ? 0 : 12);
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
