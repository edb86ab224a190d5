#include "cli/SocketPermission.h"

#include "probe/IcmpApi.h"

namespace quarnel::cli {

std::optional<std::string> SocketPermissionHint(std::string_view program) {
  auto handle = IcmpCreateFile();
  if (handle) {
    IcmpCloseHandle(handle);
    return std::nullopt;
  }
  return "quarnel-cli: cannot open an ICMP socket; allow ping sockets for your group "
         "(sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"), or give the binary "
         "raw sockets (setcap cap_net_raw+ep " +
         std::string(program) + "), or run it as root";
}

}  // namespace quarnel::cli
