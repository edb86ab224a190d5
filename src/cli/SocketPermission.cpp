#include "cli/SocketPermission.h"

#include <unistd.h>

#include <climits>

#include "probe/choice/EngineChoice.h"
#include "probe/library/IcmpApi.h"
#include "rules/PermissionHint.h"

namespace quarnel::cli {
namespace {

// The running binary's real path, so that the setcap hint can be pasted as it is.
std::string RunningProgramPath() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0)
    return "quarnel-cli";
  return std::string(path, static_cast<std::size_t>(length));
}

}  // namespace

std::optional<std::string> SocketPermissionHint(IcmpLibrary& library, std::string_view program) {
  auto handle = IcmpCreateFile(library);
  if (handle) {
    IcmpCloseHandle(handle);
    return std::nullopt;
  }
  return NoSocketHint(program);
}

std::string NoSocketHint(std::string_view program) {
  return "quarnel-cli: cannot open an ICMP socket; " +
         PermissionHint(program.empty() ? RunningProgramPath() : program, SystemProberTrial());
}

}  // namespace quarnel::cli
