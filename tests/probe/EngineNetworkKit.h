// What the engine tests over the namespace path share: findings gathered as
// text (so that a scenario run in a child process can hand them back), the
// description of an outcome, running an engine until its probes are done,
// and child processes in another namespace or as an ordinary user.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "probe/engine/EchoEngine.h"
#include "probe/socket/UniqueFd.h"

namespace quarnel::engine_test {

// What went wrong, line by line; empty when all went right. A scenario that
// runs in a child process hands this text back through a pipe.
class Findings {
 public:
  void Check(bool ok, const std::string& what) {
    if (!ok) {
      text_ << what << "\n";
    }
  }
  std::string Text() const { return text_.str(); }

 private:
  std::ostringstream text_;
};

inline std::string Describe(const EchoOutcome& outcome) {
  std::ostringstream text;
  text << "kind " << static_cast<int>(outcome.kind) << " status " << outcome.status << " from "
       << (outcome.from ? outcome.from->ToString() : "-") << " mtu " << outcome.next_hop_mtu
       << " local " << outcome.too_big_locally << " sent " << outcome.sent << " icmp "
       << int{outcome.icmp_type} << "/" << int{outcome.icmp_code} << " errno "
       << outcome.error_number << " size " << outcome.reply_data_size << " ttl "
       << int{outcome.reply_ttl} << " rtt " << outcome.round_trip.count() << " us";
  return text.str();
}

inline std::vector<FinishedProbe> RunToEnd(EchoEngine& engine, std::chrono::seconds limit) {
  std::vector<FinishedProbe> all;
  const auto give_up = engine.Now() + limit;
  while (engine.Outstanding() != 0 && engine.Now() < give_up) {
    engine.Wait(give_up);
    for (FinishedProbe& probe : engine.Collect()) {
      all.push_back(std::move(probe));
    }
  }
  return all;
}

inline bool EnterNamespace(const std::string& name) {
  const UniqueFd ns(::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC));
  return ns && ::setns(ns.get(), CLONE_NEWNET) == 0;
}

// A child process of the test, killed and reaped when the object goes.
class Child {
 public:
  explicit Child(const std::function<int()>& body) {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::_exit(body());
    }
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Waits for the child's end: its exit code, or -1.
  int Join() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) {
      return -1;
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

// A pipe on which a child says that it is ready.
struct ReadySignal {
  ReadySignal() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read_end = UniqueFd(fds[0]);
      write_end = UniqueFd(fds[1]);
    }
  }
  void Tell() const { [[maybe_unused]] auto n = ::write(write_end.get(), "r", 1); }
  bool Await() const {
    pollfd watched{read_end.get(), POLLIN, 0};
    char byte;
    return ::poll(&watched, 1, 5000) == 1 && ::read(read_end.get(), &byte, 1) == 1;
  }
  UniqueFd read_end, write_end;
};

// Runs `scenario` as user and group 65534 without supplementary groups or
// capabilities, in a child process; its findings come back through a pipe.
inline std::string AsUnprivilegedUser(const std::function<std::string()>& scenario) {
  int fds[2];
  if (::pipe(fds) != 0) {
    return "no pipe";
  }
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  Child child([&] {
    read_end = UniqueFd();
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      return 100;
    }
    const std::string findings = scenario();
    std::size_t at = 0;
    while (at < findings.size()) {
      const ssize_t n = ::write(write_end.get(), findings.data() + at, findings.size() - at);
      if (n <= 0) {
        break;
      }
      at += static_cast<std::size_t>(n);
    }
    return 0;
  });
  write_end = UniqueFd();
  std::string findings;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(read_end.get(), buffer, sizeof buffer)) > 0) {
    findings.append(buffer, static_cast<std::size_t>(n));
  }
  const int code = child.Join();
  if (code != 0) {
    findings += "child exited with " + std::to_string(code) + "\n";
  }
  return findings;
}

}  // namespace quarnel::engine_test
