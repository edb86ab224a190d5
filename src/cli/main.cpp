// quarnel-cli: the path MTU search and the throughput benchmark on a terminal.
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/CommandLine.h"
#include "cli/Commands.h"
#include "cli/InterruptSignal.h"

int main(int argc, char** argv) {
  using namespace quarnel::cli;
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const CommandLine line = ParseCommandLine(args);
  switch (line.action) {
    case Action::Help:
      std::cout << HelpText();
      return kExitDone;
    case Action::Version:
      std::cout << "quarnel-cli " << QUARNEL_VERSION << '\n';
      return kExitDone;
    case Action::UsageError:
      std::cerr << "quarnel-cli: " << line.error << '\n'
                << UsageText() << "Try 'quarnel-cli --help' for more.\n";
      return kExitUsage;
    case Action::Mtu:
    case Action::Bench:
      break;
  }
  Terminal terminal{std::cout, std::cerr, interrupt_requested, {}};
  if (line.action == Action::Mtu)
    return RunMtu(line, terminal);
  // Only the benchmark can be stopped; a search is short and Ctrl+C there
  // ends the program as usual.
  CatchInterrupts();
  return RunBench(line, terminal);
}
