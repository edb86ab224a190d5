// Starting the prober as a child: the one place that makes its process.
#pragma once

#include <sys/types.h>

namespace quarnel {

// Starts `program` with `channel` (a descriptor above the standard ones) as
// its standard input and output, no argument but its name, an empty
// environment, and every signal blocked: it ignores the terminal's and the
// group's stops before it lets any signal in. The child's pid, or -1 with
// errno.
//
// vfork and execve, not posix_spawn: glibc's posix_spawn resets each of the
// 64 signals' dispositions in the child, one call to get it and one to set
// it, about 120 calls before every prober could start. Here nothing runs in
// the child but the two dup2 and the execve, on data made before, with
// every signal blocked, so that no handler of the parent's runs on the
// memory they share; the kernel resets the dispositions at execve.
pid_t SpawnProber(const char* program, int channel);

}  // namespace quarnel
