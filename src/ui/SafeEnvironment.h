// What the window keeps of its environment when it runs with more privilege
// than its user has.
#pragma once

namespace quarnel {

// True when the kernel started this process with privileges its user does
// not hold: the file capability cap_net_raw that the package installation
// grants, or setuid/setgid.
bool StartedWithMorePrivilege();

// Removes every environment variable but those a desktop session needs to
// show the window (display, authority, runtime folder, home, locale, Qt's
// platform choice and scaling). Qt, Xlib, GTK, GIO and the GL drivers take
// folders of libraries to load from the environment (QT_PLUGIN_PATH,
// XLOCALEDIR, GTK_MODULES, LIBGL_DRIVERS_PATH, ...), and only the dynamic
// loader's own variables are ignored for a privileged process: without this
// any user could run code of their choosing with the window's capability.
// Call first thing in main, before any library reads the environment.
void KeepOnlySafeEnvironment();

}  // namespace quarnel
