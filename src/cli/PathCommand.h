// quarnel-cli path HOST: the path diagnosis on a terminal.
#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "probe/address/HostLookup.h"
#include "probe/engine/EchoEngine.h"

namespace quarnel::cli {

struct PathOptions {
  std::string host;
  FamilyChoice family = FamilyChoice::kAny;
  bool json = false;
  std::chrono::milliseconds timeout{3000};  // the longest any one probe waits
  // After the MTU, the speed of each link and the bottleneck, within this
  // long at the most.
  bool speed = false;
  std::chrono::seconds speed_time{15};
  // What carries the probes (empty: echoes, then UDP and TCP where the
  // host answers none), and the port of UDP and TCP probes (0: theirs).
  std::optional<ProbeProtocol> protocol;
  std::uint16_t port = 0;
};

struct PathArguments {
  enum class Action { kRun, kHelp, kUsageError };
  Action action = Action::kUsageError;
  PathOptions options;
  std::string text;  // the help (kHelp) or what was wrong (kUsageError)
};

// Reads the arguments after "path". Never fails: wrong usage comes back as
// kUsageError with a message for the user.
PathArguments ParsePathArguments(std::span<const std::string_view> args);

struct PathTerminal {
  std::ostream& out;      // the report only
  std::ostream& err;      // the progress line and explanations
  bool progress = false;  // stderr is a terminal: keep a progress line there
  volatile std::sig_atomic_t* interrupt = nullptr;  // raised: stop and report
  std::string program;  // for the permission hint; empty: the running binary
};

// Looks the host up, runs the diagnosis on `engine` and prints its report.
// Returns the exit status.
int RunPath(const PathOptions& options, EchoEngine& engine, PathTerminal& terminal);
// The same, asking for the engine only once the host is known: an engine
// that starts a helper process gets ready during the lookup.
int RunPath(const PathOptions& options, const std::function<EchoEngine&()>& engine,
            PathTerminal& terminal);

// The command as main() calls it, on the system's engine.
int PathCommand(std::span<const std::string_view> args, std::ostream& out);

}  // namespace quarnel::cli
