// quarnel-prober: the one program of Quarnel that holds cap_net_raw. It opens
// its raw ICMP and ICMPv6 sockets, gives up every privilege, and only then
// serves echo requests from its client on standard input, writing their
// outcomes to standard output (see probe/ProberWire.h). It reads no
// environment variable and no file, and ends when its client goes.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "probe/engine/SocketEchoEngine.h"
#include "prober/Privileges.h"
#include "prober/ProberSession.h"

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

int Serve(quarnel::SocketEchoEngine& engine, const quarnel::wire::HelloMessage& hello) {
  quarnel::prober::ProberSession session(engine, hello);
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
  // Nothing from whoever started us is used: not the environment, not any
  // descriptor beyond the three standard ones.
  ::clearenv();
  ::close_range(3, ~0U, 0);
  std::signal(SIGPIPE, SIG_IGN);
  if (argc > 1) {
    Say("takes no arguments: quarnel and quarnel-cli start it and talk to it on its standard "
        "input and output");
    return kExitProtocol;
  }

  quarnel::SocketEchoEngine engine;
  quarnel::wire::HelloMessage hello;
  hello.ipv4_error = static_cast<std::uint32_t>(engine.OpenSocket(quarnel::AddressFamily::kIPv4));
  hello.ipv6_error = static_cast<std::uint32_t>(engine.OpenSocket(quarnel::AddressFamily::kIPv6));

  std::string why;
  if (!quarnel::prober::DropEveryPrivilege(why)) {
    Say("cannot give up its privileges (" + why + "); it serves nothing");
    return kExitFailure;
  }
  return Serve(engine, hello);
}
