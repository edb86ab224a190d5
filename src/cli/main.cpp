// quarnel-cli: the path MTU search and the throughput benchmark on a terminal.
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CheckedOutput.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/InterruptSignal.h"
#include "cli/PathCommand.h"
#include "cli/UsageTexts.h"
#include "probe/choice/EngineChoice.h"
#include "probe/library/IcmpSocketLibrary.h"
#include "rules/StandardDescriptors.h"

namespace {

using namespace quarnel::cli;

int Run(const CommandLine& line, std::ostream& out) {
  switch (line.action) {
    case Action::Help:
      out << HelpText();
      return kExitDone;
    case Action::Version:
      out << "quarnel-cli " << QUARNEL_VERSION << '\n';
      return kExitDone;
    case Action::UsageError:
      std::cerr << UsageErrorText(line.command, line.error);
      return kExitUsage;
    case Action::Mtu:
    case Action::Bench:
      break;
  }
  Terminal terminal{out, std::cerr, interrupt_requested, quarnel::SystemIcmpLibrary(), {}};
  if (line.action == Action::Mtu) {
    // Each row is out once its echo has returned, and the search holds on to
    // nothing else: a stop need not wait for the echo under way.
    EndAtOnceOnInterrupts();
    return RunMtu(line, terminal);
  }
  // The benchmark stops as its Stop button does, and prints its totals.
  CatchInterrupts();
  return RunBench(line, terminal);
}

void SayWriteError(int error) {
  std::cerr << "quarnel-cli: write error: " << std::strerror(error) << '\n';
}

// Output into a pipe that nobody reads: said and ended as every other write
// error is, at once, as the signal would have ended it.
void EndOnBrokenPipe(int error) {
  SayWriteError(error);
  std::cerr.flush();
  ::_exit(kExitWriteError);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a descriptor: rows, notes and a prober's socket
  // must never share a number.
  quarnel::OpenClosedStandardDescriptors();
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  CheckedOutput stdout_buffer(STDOUT_FILENO);
  stdout_buffer.OnBrokenPipe(EndOnBrokenPipe);
  std::ostream out(&stdout_buffer);
  // The path command reads its own options.
  const bool path = !args.empty() && args.front() == "path";
  const int status =
      path ? PathCommand(std::span(args).subspan(1), out) : Run(ParseCommandLine(args), out);
  out.flush();
  // Echoes that the prober refused went past one of its limits: which one,
  // once (see LIMITS in the manual).
  if (const std::string busy = quarnel::SystemProberBusyText(); !busy.empty()) {
    std::cerr << "quarnel-cli: the prober refused echoes, " << busy << '\n';
  }
  // Rows that never arrived are no result, whatever the measurement found.
  if (stdout_buffer.Error() != 0) {
    SayWriteError(stdout_buffer.Error());
    return kExitWriteError;
  }
  return status;
}
