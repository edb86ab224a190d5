// Ctrl+C as a request that the running measurement can poll.
#pragma once

#include <csignal>

namespace quarnel::cli {

// Raised by SIGINT once CatchInterrupts has run.
extern volatile std::sig_atomic_t interrupt_requested;

// From now on until the process ends, SIGINT only raises the flag. It is never
// put back: a late second Ctrl+C, while the totals are written or the program
// exits, must not kill it. Blocking calls that the signal interrupts are
// restarted where the system can, so an echo under way runs to its end.
void CatchInterrupts();

}  // namespace quarnel::cli
