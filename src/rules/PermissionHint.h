// How a user allows the ICMP socket that every echo needs: the one wording
// that the command line, the window's tooltips and the documentation give.
#pragma once

#include <string>
#include <string_view>

namespace quarnel {

// The three ways, in the order they are tried, as one clause without a capital
// or a full stop: "allow ping sockets for your group (...), or give the binary
// raw sockets (setcap cap_net_raw+ep PROGRAM), or run it as root". `program`
// is the binary's path; empty, a placeholder stands in for it.
std::string PermissionHint(std::string_view program);

}  // namespace quarnel
