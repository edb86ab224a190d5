/*
 * Starts a program with its stdout and stderr on pipes and gathers what it writes until it ends.
 * Bytes go from ReadSome into a pending buffer, from which ReadLine cuts whole lines and also
 * records them, so lines read one at a time still appear in the full output. Wait drains what is
 * left, reaps the child and keeps its status; the destructor relies on that status to know whether
 * a child still has to be killed.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace quarnel::testing {
namespace {

// Setting the descriptor to -1 makes a second call harmless, and ReadSome takes -1 as the end of
// the stream.
void Close(int& fd) {
  if (fd >= 0)
    close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const char* stdout_path) {
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0)
    throw std::runtime_error("pipe");
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    throw std::runtime_error("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_path != nullptr) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path, O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  }
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  // The child starts with SIGINT at its default action, as from a shell.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent must give up its write ends: while it held them, the pipes would never report their
  // end and the reads in Wait would run into their timeouts.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  if (stdout_path != nullptr)
    Close(out_fd_);
  err_fd_ = err_pipe[0];
  if (spawned != 0) {
    Close(out_fd_);
    Close(err_fd_);
    throw std::runtime_error("cannot start " + argv[0]);
  }
}

ChildProcess::~ChildProcess() {
  // After Wait the pid is already reaped and may belong to another process, so only a child
  // without a status is killed.
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Close(out_fd_);
  Close(err_fd_);
}

ChildProcess::Read ChildProcess::ReadSome(int fd, std::string& into,
                                          std::chrono::milliseconds timeout) {
  if (fd < 0)
    return Read::End;
  pollfd ready{fd, POLLIN, 0};
  const int polled = poll(&ready, 1, static_cast<int>(timeout.count()));
  if (polled == 0)
    return Read::Timeout;
  // An interrupted poll counts as Data with nothing appended, so the caller just tries again.
  if (polled < 0)
    return errno == EINTR ? Read::Data : Read::End;
  char buffer[4096];
  const ssize_t got = read(fd, buffer, sizeof buffer);
  if (got <= 0)
    return Read::End;
  into.append(buffer, static_cast<std::size_t>(got));
  return Read::Data;
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::size_t end = out_pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = out_pending_.substr(0, end);
      out_pending_.erase(0, end + 1);
      out_lines_.push_back(line);
      return line;
    }
    // Rounded up, so that a remaining 0.4 ms becomes a wait of 1 ms and not a poll of zero that
    // reports a timeout early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::nullopt;
    switch (ReadSome(out_fd_, out_pending_, left)) {
      case Read::Data:
        break;
      case Read::Timeout:
        return std::nullopt;
      case Read::End:
        Close(out_fd_);
        return std::nullopt;
    }
  }
}

void ChildProcess::Signal(int signal_number) {
  kill(pid_, signal_number);
}

int ChildProcess::Wait() {
  if (status_)
    return *status_;
  while (ReadLine(std::chrono::minutes(2))) {
  }
  // Text after the last newline never becomes a line in ReadLine, so it is added here as the final
  // one.
  if (!out_pending_.empty())
    out_lines_.push_back(out_pending_);
  out_pending_.clear();
  while (ReadSome(err_fd_, err_, std::chrono::minutes(2)) == Read::Data) {
  }
  int raw = 0;
  while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  // A child ended by SIGINT (2) gives 130, one ended by SIGTERM (15) gives 143.
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return *status_;
}

Finished RunToEnd(const std::vector<std::string>& argv, const char* stdout_path) {
  ChildProcess child(argv, stdout_path);
  const int status = child.Wait();
  return {child.OutLines(), child.Err(), status};
}

}  // namespace quarnel::testing
