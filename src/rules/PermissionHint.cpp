/*
 * Words the advice on allowing ICMP sockets as one clause that callers put inside their own
 * sentence.
 */
#include "rules/PermissionHint.h"

namespace quarnel {

std::string PermissionHint(std::string_view program, const std::optional<ProberTrial>& trial) {
  // A trial's own path wins over a fresh lookup, so the setcap command names the program that
  // failed.
  const std::string prober = trial ? trial->path : ProberPath();
  const std::string tried = trial ? "; " + prober + " was tried: " + ProberTrialText(*trial) : "";
  return "allow ping sockets for your group (sysctl -w net.ipv4.ping_group_range=\"0 "
         "2147483647\"), or give Quarnel's prober raw sockets (setcap cap_net_raw+ep " +
         prober + tried + "), or run " +
         (program.empty() ? std::string("PROGRAM") : std::string(program)) + " as root";
}

}  // namespace quarnel
