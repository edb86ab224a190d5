// quarnel-prober: the one program of Quarnel that holds cap_net_raw. It opens
// its raw ICMP and ICMPv6 sockets, gives up every privilege, and only then
// serves echo requests from its client on standard input, writing their
// outcomes to standard output (see probe/wire/ProberWire.h). It reads no
// environment variable and one file, the administrator's limits (see
// ProberLimits.h); from then on a system call filter allows only what
// serving needs. It ends when its client goes.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "probe/engine/SocketEchoEngine.h"
#include "prober/Privileges.h"
#include "prober/ProberLimits.h"
#include "prober/ProberSession.h"
#include "prober/SyscallFilter.h"
#include "rules/StandardDescriptors.h"

#ifndef QUARNEL_PROBER_CONFIG
#error "QUARNEL_PROBER_CONFIG must name the prober's configuration file"
#endif

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitProtocol = 2;

void Say(const std::string& text) {
  const std::string line = "quarnel-prober: " + text + "\n";
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}

// Writes all of `bytes`, waiting while the client is slow to read; false
// once the client has gone.
bool WriteAll(std::vector<std::byte>& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t done = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
    if (done < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN) {
        pollfd out{STDOUT_FILENO, POLLOUT, 0};
        ::poll(&out, 1, -1);
        continue;
      }
      return false;
    }
    written += static_cast<std::size_t>(done);
  }
  bytes.clear();
  return true;
}

quarnel::prober::ProberLimits ConfiguredLimits() {
  std::string problem;
  const std::optional<std::string> text =
      quarnel::prober::ReadTrustedConfiguration(QUARNEL_PROBER_CONFIG, problem);
  if (!problem.empty()) {
    Say(problem);
  }
  if (!text) {
    return quarnel::prober::kOrdinaryLimits;
  }
  std::vector<std::string> problems;
  const quarnel::prober::ProberLimits limits =
      quarnel::prober::LimitsFor(*text, quarnel::prober::ThisProcessIdentity(), problems);
  for (const std::string& line : problems) {
    Say(std::string(QUARNEL_PROBER_CONFIG) + ", " + line);
  }
  return limits;
}

int Serve(quarnel::SocketEchoEngine& engine, const quarnel::wire::HelloMessage& hello,
          const quarnel::prober::ProberLimits& limits) {
  quarnel::prober::ProberSession session(engine, hello, limits);
  std::vector<std::byte> buffer(64 * 1024);
  for (;;) {
    if (!WriteAll(session.Output())) {
      return 0;
    }
    std::vector<pollfd> watched{{STDIN_FILENO, POLLIN, 0}};
    for (const int fd : engine.Descriptors()) {
      watched.push_back({fd, POLLIN, 0});
    }
    int timeout = -1;
    if (const auto wake = session.NextWake()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - engine.Now());
      timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
    }
    if (::poll(watched.data(), watched.size(), timeout) < 0 && errno != EINTR) {
      Say(std::string("poll failed: ") + std::strerror(errno));
      return kExitFailure;
    }
    if (watched[0].revents != 0) {
      const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
        return 0;  // the client has gone
      }
      if (got > 0 && !session.Feed(std::span(buffer).first(static_cast<std::size_t>(got)))) {
        WriteAll(session.Output());
        Say("ended a client that sent what cannot be read");
        return kExitProtocol;
      }
    }
    session.Step();
  }
}

}  // namespace

int main(int argc, char** /*argv*/) {
  // Before anything opens a descriptor: a raw socket must never take the
  // number that the notes below are written to.
  quarnel::OpenClosedStandardDescriptors();
  // Nothing from whoever started us is used: not the environment, not any
  // descriptor beyond the three standard ones.
  ::clearenv();
  ::close_range(3, ~0U, 0);
  // The terminal's and the process group's signals are the client's to act
  // on: it ends when its client goes. Started with every signal blocked
  // (SpawnProber), so that none can come between the start and this.
  for (const int signal_number : {SIGPIPE, SIGHUP, SIGINT, SIGTERM}) {
    std::signal(signal_number, SIG_IGN);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (argc > 1) {
    Say("takes no arguments: quarnel and quarnel-cli start it and talk to it on its standard "
        "input and output");
    return kExitProtocol;
  }

  quarnel::SocketEchoEngine engine;
  quarnel::wire::HelloMessage hello;
  hello.ipv4_error = static_cast<std::uint32_t>(engine.OpenSocket(quarnel::AddressFamily::kIPv4));
  hello.ipv6_error = static_cast<std::uint32_t>(engine.OpenSocket(quarnel::AddressFamily::kIPv6));
  // The raw TCP sockets too, while it may: it sends its clients' SYNs, with
  // sequence numbers of its own, to the port each names.
  hello.tcp4_error = static_cast<std::uint32_t>(
      engine.OpenTransport(quarnel::AddressFamily::kIPv4, quarnel::ProbeProtocol::kTcp));
  hello.tcp6_error = static_cast<std::uint32_t>(
      engine.OpenTransport(quarnel::AddressFamily::kIPv6, quarnel::ProbeProtocol::kTcp));

  std::string why;
  if (!quarnel::prober::DropEveryPrivilege(why)) {
    Say("cannot give up its privileges (" + why + "); it serves nothing");
    return kExitFailure;
  }
  // The one file it reads, once it holds no privilege: the limits that the
  // administrator grants beyond an ordinary user's.
  const quarnel::prober::ProberLimits limits = ConfiguredLimits();
  if (!quarnel::prober::InstallSyscallFilter(why)) {
    Say("cannot install its system call filter (" + why + "); it serves nothing");
    return kExitFailure;
  }
  return Serve(engine, hello, limits);
}
