// How a user allows the ICMP socket that every echo needs: the one wording
// that the command line, the window's tooltips and the documentation give.
#pragma once

#include <string>
#include <string_view>

namespace quarnel {

// The three ways, in the order they are tried, as one clause without a capital
// or a full stop: "allow ping sockets for your group (...), or give Quarnel's
// prober raw sockets (setcap cap_net_raw+ep PROBER), or run PROGRAM as root".
// The prober is where the installation puts it (the front ends themselves
// never hold a capability); `program` is the front end's path, empty for a
// placeholder.
std::string PermissionHint(std::string_view program);

}  // namespace quarnel
