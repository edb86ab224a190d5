#include "cli/Commands.h"

#include "cli/InterruptSignal.h"
#include "cli/SocketPermission.h"
#include "cli/TerminalWindow.h"
#include "rules/IcmpStatusCodes.h"
#include "rules/StatusDescription.h"

namespace quarnel::cli {
namespace {

// True when the hint was given: the user then knows why every echo fails,
// and a closing explanation would only say it again.
bool HintPermission(Terminal& terminal) {
  auto hint = SocketPermissionHint(terminal.library, terminal.program);
  if (hint)
    terminal.err << *hint << '\n';
  return hint.has_value();
}

// The rows keep the numbers as the measurement writes them; the words for
// the last failure go to stderr so that stdout stays exactly the rows.
void ExplainStatus(Terminal& terminal, const std::string& description) {
  terminal.err << "quarnel-cli: " << description << '\n';
}

}  // namespace

int RunMtu(const CommandLine& line, Terminal& terminal) {
  const bool hinted = HintPermission(terminal);
  AddressNotes notes(terminal.err, line.host);
  notes.Announce();
  TerminalWindow window(terminal.out, line, terminal.interrupt, terminal.library, &notes);
  terminal.out << PingLinesHeader() << '\n' << std::flush;
  const MtuSearchEnd end = window.ClickFind();
  if (end.converged)
    return kExitDone;
  if (!hinted && !notes.ScopeHinted())
    ExplainStatus(terminal, DescribeStatus(end.last.status, {}, end.last.destination.IsV6()));
  return kExitFailed;
}

int RunBench(const CommandLine& line, Terminal& terminal) {
  const bool hinted = HintPermission(terminal);
  AddressNotes notes(terminal.err, line.host);
  notes.Announce();
  TerminalWindow window(terminal.out, line, terminal.interrupt, terminal.library, &notes);
  terminal.out << StatsHeader() << '\n' << std::flush;
  const BenchmarkEnd end = window.ClickStart();
  terminal.out << FormatTotals(window) << std::flush;

  if (!hinted && !notes.ScopeHinted() && end.last && end.last->status != IP_SUCCESS) {
    ExplainStatus(terminal,
                  DescribeBenchmarkStatus(end.last->status, {}, end.last->destination.IsV6()));
  }
  if (window.StoppedByInterrupt())
    return InterruptExitStatus(window.StoppedBy());
  // A run whose every echo failed measured nothing; a script must see that.
  if (end.steps > 0 && end.answered == 0)
    return kExitFailed;
  return kExitDone;
}

}  // namespace quarnel::cli
