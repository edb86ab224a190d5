// The environment the window keeps when it runs with its capability.
#include "ui/SafeEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace quarnel {
namespace {

TEST(SafeEnvironment, KeepsTheSessionAndDropsEveryPlaceToLoadCodeFrom) {
  const std::vector<std::pair<const char*, const char*>> kept = {
      {"DISPLAY", ":0"},
      {"WAYLAND_DISPLAY", "wayland-0"},
      {"XAUTHORITY", "/home/user/.Xauthority"},
      {"XDG_RUNTIME_DIR", "/run/user/1000"},
      {"HOME", "/home/user"},
      {"LANG", "de_DE.UTF-8"},
      {"LC_ALL", "C.UTF-8"},
      {"LC_NUMERIC", "de_DE.UTF-8"},
      {"QT_QPA_PLATFORM", "xcb"},
      {"QT_SCALE_FACTOR", "2"},
  };
  const std::vector<const char*> dropped = {
      "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QT_QPA_PLATFORMTHEME", "QT_IM_MODULE",
      "GTK_MODULES", "GTK_PATH", "GIO_EXTRA_MODULES", "XLOCALEDIR", "LIBGL_DRIVERS_PATH",
      "__EGL_VENDOR_LIBRARY_DIRS", "LD_PRELOAD", "DBUS_SESSION_BUS_ADDRESS", "PATH",
      // Near misses of kept names.
      "DISPLAY_PLUGIN", "XDISPLAY", "LC", "QT_QPA_PLATFORM_THEME"};
  for (const auto& [name, value] : kept) {
    ::setenv(name, value, 1);
  }
  for (const char* name : dropped) {
    ::setenv(name, "/tmp/evil=1", 1);
  }

  KeepOnlySafeEnvironment();

  for (const auto& [name, value] : kept) {
    const char* now = ::getenv(name);
    ASSERT_NE(now, nullptr) << name << " was dropped";
    EXPECT_STREQ(now, value) << name;
  }
  for (const char* name : dropped) {
    EXPECT_EQ(::getenv(name), nullptr) << name << " was kept";
  }
}

TEST(SafeEnvironment, AnOrdinaryStartIsNotPrivileged) {
  // The suite runs as root or as a user, never through a file capability.
  EXPECT_FALSE(StartedWithMorePrivilege());
}

}  // namespace
}  // namespace quarnel
