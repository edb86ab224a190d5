#include "ui/SafeEnvironment.h"

#include <sys/auxv.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace quarnel {
namespace {

// Each of these names a display, a file of data or a setting, never a place
// to load code from.
constexpr std::string_view kKeptNames[] = {
    "DISPLAY",
    "WAYLAND_DISPLAY",
    "XAUTHORITY",
    "XDG_RUNTIME_DIR",
    "XDG_SESSION_TYPE",
    "HOME",
    "USER",
    "LOGNAME",
    "LANG",
    "LANGUAGE",
    "TZ",
    "QT_QPA_PLATFORM",
    "QT_SCALE_FACTOR",
    "QT_SCREEN_SCALE_FACTORS",
    "QT_AUTO_SCREEN_SCALE_FACTOR",
    "QT_FONT_DPI",
    "QT_ENABLE_HIGHDPI_SCALING",
};

bool IsKept(std::string_view name) {
  return name.starts_with("LC_") ||
         std::find(std::begin(kKeptNames), std::end(kKeptNames), name) != std::end(kKeptNames);
}

}  // namespace

bool StartedWithMorePrivilege() {
  return getauxval(AT_SECURE) != 0;
}

void KeepOnlySafeEnvironment() {
  // Collected first: unsetenv moves the entries under a running loop.
  std::vector<std::string> dropped;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    if (!IsKept(name)) {
      dropped.emplace_back(name);
    }
  }
  for (const std::string& name : dropped) {
    ::unsetenv(name.c_str());
  }
}

}  // namespace quarnel
