/*
 * Installs one of two handlers for both SIGINT and SIGTERM: one stores the signal's number for
 * polling, the other ends the process from inside the handler. The installer called last decides
 * which one holds.
 */
#include "cli/InterruptSignal.h"

#include <unistd.h>

#include <initializer_list>

namespace quarnel::cli {

volatile std::sig_atomic_t interrupt_requested = 0;

namespace {

extern "C" void RaiseInterrupt(int signal_number) {
  interrupt_requested = signal_number;
}

extern "C" void EndNow(int signal_number) {
  // The write below takes one byte less than sizeof, leaving out the terminating null.
  static constexpr char kSaid[] = "quarnel-cli: stopped\n";
  // Only async-signal-safe calls here: the rows so far are out already.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kSaid, sizeof kSaid - 1);
  ::_exit(InterruptExitStatus(signal_number));
}

void Handle(void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  for (int signal_number : {SIGINT, SIGTERM})
    sigaction(signal_number, &action, nullptr);
}

}  // namespace

void CatchInterrupts() {
  Handle(RaiseInterrupt, SA_RESTART);
}

void EndAtOnceOnInterrupts() {
  Handle(EndNow, 0);
}

int InterruptExitStatus(std::sig_atomic_t raised) {
  // A flag still at 0 gives 130 as well; SIGTERM, 15, gives 143.
  return raised == SIGTERM ? 128 + SIGTERM : 128 + SIGINT;
}

}  // namespace quarnel::cli
