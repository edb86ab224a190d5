// tests/netns/forge_transport.py in a router's namespace, answering every UDP
// and TCP probe that it sees going to two addresses (one of each family)
// with forgeries, until it is stopped: "blind" ones, made without the
// probe's payload or sequence number, or "right" ones, as the target itself
// would answer.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "probe/socket/UniqueFd.h"

namespace quarnel::testing {

class TransportForger {
 public:
  TransportForger(const std::string& script, const std::string& ns, const std::string& interface,
                  const std::string& v4, const std::string& v6, const char* mode) {
    int out[2];
    if (::pipe(out) != 0)
      return;
    count_file_ = "/tmp/quarnel-forged-" + std::to_string(::getpid());
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::execlp("ip", "ip", "netns", "exec", ns.c_str(), "python3", script.c_str(),
               interface.c_str(), v4.c_str(), v6.c_str(), mode, count_file_.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    const UniqueFd read_end(out[0]);
    char said[8] = {};
    pollfd watched{read_end.get(), POLLIN, 0};
    ready_ = ::poll(&watched, 1, 10000) == 1 && ::read(read_end.get(), said, 7) == 7 &&
             std::string(said) == "forging";
  }
  ~TransportForger() { Stop(); }
  TransportForger(const TransportForger&) = delete;
  TransportForger& operator=(const TransportForger&) = delete;
  bool Ready() const { return ready_; }

  // Stops it: the number of probes it answered.
  int Stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      std::ifstream in(count_file_);
      std::string word;
      in >> word >> forged_;
      std::remove(count_file_.c_str());
    }
    return forged_;
  }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  int forged_ = 0;
  std::string count_file_;
};

}  // namespace quarnel::testing
