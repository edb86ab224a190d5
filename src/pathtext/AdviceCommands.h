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

// Nothing without an MTU. The interface line only where the path is
// narrower than the interface the probes left by; it names that interface,
// or says IFACE where its name is not known (or not plain enough to be
// written into a command as it is).
std::vector<AdviceCommand> AdviceCommands(const path::PathReport& report);

}  // namespace quarnel::pathtext
