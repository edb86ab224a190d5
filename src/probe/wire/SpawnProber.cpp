/*
 * The parent blocks its signals, lends its memory to the child until execve or _exit, then
 * restores its mask and returns the pid.
 */
#include "probe/wire/SpawnProber.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace quarnel {

pid_t SpawnProber(const char* program, int channel) {
  char name[] = "quarnel-prober";
  char* const argv[] = {name, nullptr};
  char* const envp[] = {nullptr};
  sigset_t every;
  sigset_t before;
  sigfillset(&every);
  ::pthread_sigmask(SIG_SETMASK, &every, &before);
  const pid_t pid = ::vfork();
  if (pid == 0) {
    if (::dup2(channel, STDIN_FILENO) == STDIN_FILENO &&
        ::dup2(channel, STDOUT_FILENO) == STDOUT_FILENO) {
      ::execve(program, argv, envp);
    }
    ::_exit(127);
  }
  // Saved because pthread_sigmask runs between a failed vfork and the caller's look at errno.
  const int error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return pid;
}

}  // namespace quarnel
