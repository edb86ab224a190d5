// Where the front ends find quarnel-prober, the one program of Quarnel that
// holds cap_net_raw, and what became of their try to start it. The front ends
// hold no privilege, so which program they start grants nothing: the
// capability is the file's, given to it by whoever may (root).
#pragma once

#include <string>
#include <string_view>

namespace quarnel {

// Where the installation puts it: fixed when the build is configured.
std::string_view InstalledProberPath();

// The prober a front end starts, the first of:
//   1. $QUARNEL_PROBER, when set and not empty;
//   2. beside the running program in a build tree (its folder's
//      ../prober/quarnel-prober), when that file is there;
//   3. InstalledProberPath().
std::string ProberPath();
// The same, with the running program's path and the variable's value given
// (empty: unset), for a caller that knows them.
std::string ProberPathFor(std::string_view program, std::string_view variable);

// A front end's try of the prober, for the advice when no echo can go.
struct ProberTrial {
  std::string path;
  // 0 when it started and had a socket; else the errno: of the start
  // (ENOENT: not there, EACCES: not executable, EPROTO: no hello), or of
  // the prober's own sockets (EPERM: no cap_net_raw) when `started`.
  int error = 0;
  bool started = false;
};

// Why the try failed, as a clause: "it is not there", "it started but may
// not open raw sockets (Operation not permitted)", ...
std::string ProberTrialText(const ProberTrial& trial);

}  // namespace quarnel
