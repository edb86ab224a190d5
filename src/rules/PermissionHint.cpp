/*
 * Joins the clause from fixed wording, the path that InstalledProberPath() gives and the caller's
 * program, with the word PROGRAM for an empty one.
 */
#include "rules/PermissionHint.h"

#include "rules/ProberPath.h"

namespace quarnel {

std::string PermissionHint(std::string_view program) {
  return "allow ping sockets for your group (sysctl -w net.ipv4.ping_group_range=\"0 "
         "2147483647\"), or give Quarnel's prober raw sockets (setcap cap_net_raw+ep " +
         std::string(InstalledProberPath()) + "), or run " +
         (program.empty() ? std::string("PROGRAM") : std::string(program)) + " as root";
}

}  // namespace quarnel
