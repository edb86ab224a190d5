#include "rules/PermissionHint.h"

namespace quarnel {

std::string PermissionHint(std::string_view program) {
  return "allow ping sockets for your group (sysctl -w net.ipv4.ping_group_range=\"0 "
         "2147483647\"), or give the binary raw sockets (setcap cap_net_raw+ep " +
         (program.empty() ? std::string("PROGRAM") : std::string(program)) + "), or run it as root";
}

}  // namespace quarnel
