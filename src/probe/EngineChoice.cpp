#include "probe/EngineChoice.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "probe/ProberEchoEngine.h"
#include "probe/SocketEchoEngine.h"
#include "probe/UniqueFd.h"

namespace quarnel {
namespace {

// Whether this process may open an ICMP socket of the type in either
// family; the socket is closed again at once.
bool MayOpen(int type) {
  for (const auto& [family, protocol] : {std::pair<int, int>{AF_INET, IPPROTO_ICMP},
                                         std::pair<int, int>{AF_INET6, IPPROTO_ICMPV6}}) {
    if (UniqueFd(::socket(family, type | SOCK_CLOEXEC, protocol))) {
      return true;
    }
  }
  return false;
}

struct SystemChoice {
  EngineChoice choice = ChooseEchoEngine();

  SystemChoice() = default;
  SystemChoice(const SystemChoice&) = delete;
  SystemChoice& operator=(const SystemChoice&) = delete;
  // Destroyed as the process exits, when nothing can wait for the prober.
  ~SystemChoice() {
    if (choice.kind == EngineKind::kProber) {
      static_cast<ProberEchoEngine&>(*choice.engine).LeaveAtExit();
    }
  }
};

SystemChoice& System() {
  static SystemChoice system;
  return system;
}

}  // namespace

EngineChoice ChooseEchoEngine(std::string_view prober_path) {
  if (MayOpen(SOCK_DGRAM)) {
    return {EngineKind::kPingSockets, std::make_unique<SocketEchoEngine>()};
  }
  if (MayOpen(SOCK_RAW)) {
    return {EngineKind::kRawSockets, std::make_unique<SocketEchoEngine>()};
  }
  auto prober = std::make_unique<ProberEchoEngine>(std::string(prober_path));
  if (prober->Running() && (prober->Hello().ipv4_error == 0 || prober->Hello().ipv6_error == 0)) {
    return {EngineKind::kProber, std::move(prober)};
  }
  // Refused with EPERM on every send, which the front ends explain; tried
  // again each time, so that ping sockets allowed later are used.
  return {EngineKind::kNone, std::make_unique<SocketEchoEngine>()};
}

EchoEngine& SystemEchoEngine() {
  return *System().choice.engine;
}

EngineKind SystemEngineKind() {
  return System().choice.kind;
}

}  // namespace quarnel
