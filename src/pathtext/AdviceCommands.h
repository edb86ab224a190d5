// What a Linux user can type to use a path MTU: the interface's MTU, a
// WireGuard tunnel's, and TCP MSS clamping for what a router forwards.
#pragma once

#include <string>
#include <vector>

#include "path/PathReport.h"

namespace quarnel::pathtext {

struct AdviceCommand {
  std::string kind;   // "interface-mtu", "wireguard-mtu", "mss-clamp"
  std::string text;   // the command or the line, exactly as it is typed
  std::string where;  // where it goes or what it does, in words
};

// Whether the verdict's MTU is one to act on: found, and confirmed by the
// destination or by what the path told of it. Not a bound that the routers
// reported while the destination answered nothing, nor an MTU past the last
// router that answered (the host or its link may drop large echoes alone).
bool Advised(const path::Verdict& verdict);

// Nothing without an MTU to act on. The interface line only where the path is
// narrower than the interface the probes left by; it names that interface,
// or says IFACE where its name is not known (or not plain enough to be
// written into a command as it is).
std::vector<AdviceCommand> AdviceCommands(const path::PathReport& report);

}  // namespace quarnel::pathtext
