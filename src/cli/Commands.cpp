#include "cli/Commands.h"

#include <algorithm>

#include "cli/SocketPermission.h"
#include "cli/TerminalWindow.h"
#include "measure/StatusDescription.h"
#include "probe/IcmpApi.h"

namespace quarnel::cli {
namespace {

// True when the hint was given: the user then knows why every echo fails,
// and a closing explanation would only say it again.
bool HintPermission(Terminal& terminal) {
  auto hint = SocketPermissionHint(terminal.program);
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
  TerminalWindow window(terminal.out, line, terminal.interrupt, &notes);
  terminal.out << PingLinesHeader() << '\n' << std::flush;
  window.ClickFind();
  // The last probe's status is still the last-error code here.
  const std::int32_t status = GetLastError();
  const auto& rows = window.Rows(ResultList::PingLines);
  if (!rows.empty() && rows.back().back() == "OK")
    return kExitDone;
  if (!hinted)
    ExplainStatus(terminal, DescribeStatus(status));
  return kExitFailed;
}

int RunBench(const CommandLine& line, Terminal& terminal) {
  const bool hinted = HintPermission(terminal);
  AddressNotes notes(terminal.err, line.host);
  notes.Announce();
  TerminalWindow window(terminal.out, line, terminal.interrupt, &notes);
  terminal.out << StatsHeader() << '\n' << std::flush;
  window.ClickStart();
  const std::int32_t status = GetLastError();
  terminal.out << FormatTotals(window) << std::flush;

  const auto& rows = window.Rows(ResultList::Stats);
  const bool any_success = std::any_of(rows.begin(), rows.end(),
                                       [](const auto& row) { return row.back() == "Success"; });
  if (!hinted && !rows.empty() && rows.back().back() != "Success") {
    ExplainStatus(terminal, DescribeBenchmarkStatus(status));
  }
  if (window.StoppedByInterrupt())
    return kExitInterrupted;
  // A run whose every echo failed measured nothing; a script must see that.
  if (!rows.empty() && !any_success)
    return kExitFailed;
  return kExitDone;
}

}  // namespace quarnel::cli
