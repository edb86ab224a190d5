// The one place that picks how this process sends echoes:
//   1. ping sockets in the process, where the system lets this user open them;
//   2. raw sockets in the process, where it holds cap_net_raw already (root);
//   3. otherwise quarnel-prober, which alone holds the capability;
//   4. and where none of them works, the engine over sockets all the same,
//      whose refusal (EPERM) the front ends turn into advice.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "probe/engine/EchoEngine.h"
#include "rules/ProberPath.h"

namespace quarnel {

enum class EngineKind : std::uint8_t { kPingSockets, kRawSockets, kProber, kNone };

struct EngineChoice {
  EngineKind kind = EngineKind::kNone;
  std::unique_ptr<EchoEngine> engine;
  // kNone: the prober that was tried and why it did not do.
  std::optional<ProberTrial> prober_trial;
};

// Tries the ways in order and returns the first that works. An engine over
// sockets keeps the socket that it opened to tell (IPv4's, or IPv6's where
// IPv4 gave none); the prober is started when it is chosen, from
// `prober_path`, else from ProberPath(), worked out only then.
EngineChoice ChooseEchoEngine();
EngineChoice ChooseEchoEngine(const std::string& prober_path);

// The process's engine, chosen on first use and kept, and how it was chosen.
// Both pages of the window, the path window and quarnel-cli use this one.
EchoEngine& SystemEchoEngine();
// Starts that choice without waiting for it, so that a prober it needs gets
// ready while the caller does something else (looks up a name, say); the
// first SystemEchoEngine() ends it. Does nothing once started or made.
void StartSystemEchoEngine();
EngineKind SystemEngineKind();
// The prober that the process's choice tried, when none of the ways worked;
// nothing before the choice was made (this makes none).
std::optional<ProberTrial> SystemProberTrial();
// The prober's last refusal as busy (which of its limits was passed), when
// the process's engine is the prober; empty otherwise, and before the choice
// was made (this makes none).
std::string SystemProberBusyText();

}  // namespace quarnel
