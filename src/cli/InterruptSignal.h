// Ctrl+C (SIGINT) and SIGTERM as a request that the running measurement can
// poll: both stop it as its Stop button would, and the exit status tells
// which one it was.
#pragma once

#include <csignal>

namespace quarnel::cli {

// Raised by SIGINT or SIGTERM once CatchInterrupts has run: the number of
// the signal that came last.
extern volatile std::sig_atomic_t interrupt_requested;

// From now on until the process ends, SIGINT and SIGTERM only raise the flag.
// They are never put back: a late second Ctrl+C, while the totals are written
// or the program exits, must not kill it. Blocking calls that the signal
// interrupts are restarted where the system can, so an echo under way runs to
// its end.
void CatchInterrupts();

// From now on SIGINT and SIGTERM end the process at once, with the status
// InterruptExitStatus gives and a line on stderr saying so: for a command
// whose rows are out the moment each is known, and which has nothing to add
// at its end.
void EndAtOnceOnInterrupts();

// The exit status after a stop by the signal a raised flag holds: 128 plus
// its number, as a shell reports a process that the signal ended; 130, as for
// Ctrl+C, when the flag holds no signal's number.
int InterruptExitStatus(std::sig_atomic_t raised);

}  // namespace quarnel::cli
