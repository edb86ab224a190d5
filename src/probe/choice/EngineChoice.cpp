#include "probe/choice/EngineChoice.h"

#include <functional>
#include <mutex>
#include <optional>

#include "probe/engine/SocketEchoEngine.h"
#include "probe/wire/ProberEchoEngine.h"

namespace quarnel {
namespace {

// The first half of a choice: made already, or waiting on a prober's hello.
struct StartedChoice {
  EngineChoice made;
  std::unique_ptr<ProberEchoEngine> prober;
};

// `prober_path` is asked only when no socket will do: most runs never start
// the prober, and working out its place costs a readlink and a stat.
StartedChoice StartChoice(const std::function<std::string()>& prober_path) {
  // The socket that tells what this process may open is the one that its
  // first probe of the family would open (a ping socket where allowed, else
  // a raw one): kept for it, rather than opened twice. The ping sockets'
  // range is one for both families.
  auto sockets = std::make_unique<SocketEchoEngine>();
  for (const AddressFamily family : {AddressFamily::kIPv4, AddressFamily::kIPv6}) {
    if (sockets->OpenSocket(family) == 0) {
      const EngineKind kind =
          sockets->UsesPingSocket(family) ? EngineKind::kPingSockets : EngineKind::kRawSockets;
      return {{kind, std::move(sockets), std::nullopt}, nullptr};
    }
  }
  return {
      {},
      std::make_unique<ProberEchoEngine>(prober_path(), ProberEchoEngine::StartMode::kSpawnOnly)};
}

EngineChoice FinishChoice(StartedChoice started) {
  if (!started.prober) {
    return std::move(started.made);
  }
  ProberEchoEngine& prober = *started.prober;
  ProberTrial trial{prober.Program(), 0, false};
  if (prober.AwaitHello()) {
    if (prober.Hello().ipv4_error == 0 || prober.Hello().ipv6_error == 0) {
      return {EngineKind::kProber, std::move(started.prober), std::nullopt};
    }
    trial.started = true;
    trial.error = static_cast<int>(prober.Hello().ipv4_error);
  } else {
    trial.error = prober.StartError();
  }
  // Refused with EPERM on every send, which the front ends explain; tried
  // again each time, so that ping sockets allowed later are used.
  return {EngineKind::kNone, std::make_unique<SocketEchoEngine>(), trial};
}

class SystemChoice {
 public:
  SystemChoice() = default;
  SystemChoice(const SystemChoice&) = delete;
  SystemChoice& operator=(const SystemChoice&) = delete;
  // Destroyed as the process exits, when nothing can wait for the prober.
  ~SystemChoice() {
    if (started_ && started_->prober) {
      started_->prober->LeaveAtExit();
    }
    if (made_ && made_->kind == EngineKind::kProber) {
      static_cast<ProberEchoEngine&>(*made_->engine).LeaveAtExit();
    }
  }

  void Start() {
    const std::lock_guard lock(mutex_);
    if (!made_ && !started_) {
      started_ = StartChoice(ProberPath);
    }
  }

  std::optional<ProberTrial> Trial() {
    const std::lock_guard lock(mutex_);
    return made_ ? made_->prober_trial : std::nullopt;
  }

  std::string BusyText() {
    const std::lock_guard lock(mutex_);
    return made_ && made_->kind == EngineKind::kProber
               ? static_cast<ProberEchoEngine&>(*made_->engine).BusyText()
               : std::string();
  }

  EngineChoice& Made() {
    const std::lock_guard lock(mutex_);
    if (!made_) {
      made_ = FinishChoice(started_ ? std::move(*started_) : StartChoice(ProberPath));
      started_.reset();
    }
    return *made_;
  }

 private:
  std::mutex mutex_;
  std::optional<StartedChoice> started_;
  std::optional<EngineChoice> made_;
};

SystemChoice& System() {
  static SystemChoice system;
  return system;
}

}  // namespace

EngineChoice ChooseEchoEngine() {
  return FinishChoice(StartChoice(ProberPath));
}

EngineChoice ChooseEchoEngine(const std::string& prober_path) {
  return FinishChoice(StartChoice([&prober_path] { return prober_path; }));
}

void StartSystemEchoEngine() {
  System().Start();
}

EchoEngine& SystemEchoEngine() {
  return *System().Made().engine;
}

EngineKind SystemEngineKind() {
  return System().Made().kind;
}

std::optional<ProberTrial> SystemProberTrial() {
  return System().Trial();
}

std::string SystemProberBusyText() {
  return System().BusyText();
}

}  // namespace quarnel
