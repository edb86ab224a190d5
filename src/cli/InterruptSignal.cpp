#include "cli/InterruptSignal.h"

namespace quarnel::cli {

volatile std::sig_atomic_t interrupt_requested = 0;

namespace {

extern "C" void RaiseInterrupt(int) {
  interrupt_requested = 1;
}

}  // namespace

void CatchInterrupts() {
  struct sigaction action {};
  action.sa_handler = RaiseInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace quarnel::cli
