// How a user allows the ICMP socket that every echo needs: the one wording
// that the command line, the window's tooltips and the documentation give.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rules/ProberPath.h"

namespace quarnel {

// The three ways, in the order they are tried, as one clause without a capital
// or a full stop: "allow ping sockets for your group (...), or give Quarnel's
// prober raw sockets (setcap cap_net_raw+ep PROBER), or run PROGRAM as root".
// The prober is the one the front ends start (ProberPath(); they themselves
// never hold a capability), or the one `trial` tried, with why that failed;
// `program` is the front end's path, empty for a placeholder.
std::string PermissionHint(std::string_view program,
                           const std::optional<ProberTrial>& trial = std::nullopt);

}  // namespace quarnel
