// The prober's system call allow-list (seccomp, through libseccomp): once its
// sockets are open, its privileges gone and its limits read, serving needs a
// few calls only, and any other kills the process, so that a fault in what
// reads the client's bytes or the network's cannot be turned into anything
// the kernel would otherwise do for it.
#pragma once

#include <string>

namespace quarnel::prober {

// Installs the filter on this thread (the prober has no other): false, with
// the reason in `why`, when it cannot be. No new privileges must be set.
bool InstallSyscallFilter(std::string& why);

}  // namespace quarnel::prober
