/*
 * Decides which prober a front end starts and words the result of trying it. The lookup takes the
 * environment variable first, then a neighbour in the build tree, then the configured path. Only
 * the neighbour is checked for existence, so a wrong path in the other two shows up when the start
 * fails.
 */
#include "rules/ProberPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#ifndef QUARNEL_PROBER_PATH
#error "QUARNEL_PROBER_PATH must name where the prober is installed"
#endif

namespace quarnel {
namespace {

std::string RunningProgram() {
  char path[PATH_MAX];
  // readlink adds no terminating null, so the string is built from the returned length.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  // An empty result has no slash, which makes ProberPathFor skip the build tree and use the
  // installed path.
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

bool IsFile(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::string_view InstalledProberPath() {
  return QUARNEL_PROBER_PATH;
}

std::string ProberPathFor(std::string_view program, std::string_view variable) {
  if (!variable.empty()) {
    return std::string(variable);
  }
  // A build tree keeps each program in a folder of its own beside the
  // prober's (src/cli, src/ui, src/exporter and src/prober); an installed
  // program's folder has no such neighbour.
  const std::size_t slash = program.rfind('/');
  if (slash != std::string_view::npos) {
    std::string beside = std::string(program.substr(0, slash)) + "/../prober/quarnel-prober";
    if (IsFile(beside)) {
      // Named without the "..", as the user would type it in setcap.
      const std::size_t up = program.rfind('/', slash == 0 ? 0 : slash - 1);
      // For /b/src/cli/quarnel-cli, `up` is the slash before "cli", giving
      // /b/src/prober/quarnel-prober. A relative cli/quarnel-cli has no second slash and keeps the
      // form with "..".
      if (up != std::string_view::npos) {
        beside = std::string(program.substr(0, up)) + "/prober/quarnel-prober";
      }
      return beside;
    }
  }
  return std::string(InstalledProberPath());
}

std::string ProberPath() {
  const char* variable = std::getenv("QUARNEL_PROBER");
  return ProberPathFor(RunningProgram(), variable != nullptr ? variable : "");
}

std::string ProberTrialText(const ProberTrial& trial) {
  // `started` must be looked at first, because the same errno means different things: EACCES is a
  // missing capability after a start, but a file that may not be run before one.
  if (trial.started) {
    return trial.error == EPERM || trial.error == EACCES
               ? "it started but may not open raw sockets (no cap_net_raw)"
               : "it started but opened no socket (" + std::string(std::strerror(trial.error)) +
                     ")";
  }
  switch (trial.error) {
    case 0:
      return "it works";
    case ENOENT:
      return "it is not there";
    case EACCES:
      return "it may not be run (" + std::string(std::strerror(trial.error)) + ")";
    case EPROTO:
      return "it started but never said hello";
    default:
      return "it did not start (" + std::string(std::strerror(trial.error)) + ")";
  }
}

}  // namespace quarnel
