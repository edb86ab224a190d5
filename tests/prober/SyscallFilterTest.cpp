// The prober's system call filter, installed in a child of the test: what
// serving needs goes on, anything else ends the process at once. That every
// kind of outcome passes through the real prober under it is the network
// test's part (ProberNetworkTest).
#include "prober/SyscallFilter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <functional>
#include <string>

namespace quarnel::prober {
namespace {

// Runs `then` in a child under the filter; its wait status.
int UnderTheFilter(const std::function<int()>& then) {
  const pid_t child = ::fork();
  if (child == 0) {
    std::string why;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || !InstallSyscallFilter(why)) {
      ::_exit(100);
    }
    ::_exit(then());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST(SyscallFilter, WhatServingNeedsGoesOn) {
  const int status = UnderTheFilter([] {
    timespec now{};
    const char line[] = "";
    const int served = ::write(STDERR_FILENO, line, 0) == 0 &&
                       ::clock_gettime(CLOCK_MONOTONIC, &now) == 0 && ::getpid() > 0;
    // A route's source: a datagram socket of the family, connected.
    const int udp = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return served && udp >= 0 && ::close(udp) == 0 ? 0 : 1;
  });
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

#ifndef QUARNEL_SECCOMP_LOG_ONLY
// (Under the sanitizers, whose runtime makes calls of its own, such a call is
// only logged: the filter is built that way there.)
TEST(SyscallFilter, AnyOtherCallEndsTheProcess) {
  struct Case {
    const char* what;
    std::function<int()> call;
  };
  const Case cases[] = {
      {"opening a file", [] { return ::open("/etc/hostname", O_RDONLY); }},
      {"starting a program", [] { return ::execl("/bin/true", "true", nullptr); }},
      {"a child", [] { return static_cast<int>(::fork()); }},
      {"a raw socket", [] { return ::socket(AF_INET, SOCK_RAW, 1); }},
      {"a socket of another kind", [] { return ::socket(AF_UNIX, SOCK_STREAM, 0); }},
      {"a signal to another process", [] { return ::kill(1, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int status = UnderTheFilter([&] {
      c.call();
      return 0;
    });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) << "status " << status;
  }
}
#endif

}  // namespace
}  // namespace quarnel::prober
