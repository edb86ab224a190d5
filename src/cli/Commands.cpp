#include "cli/Commands.h"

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
void ExplainStatus(Terminal& terminal, std::int32_t status) {
  terminal.err << "quarnel-cli: " << DescribeStatus(status) << '\n';
}

TerminalInputs InputsOf(const CommandLine& line) {
  TerminalInputs inputs;
  inputs.host = line.host;
  inputs.steps = line.steps;
  inputs.max_packet_size = line.max_packet_size;
  return inputs;
}

}  // namespace

int RunMtu(const CommandLine& line, Terminal& terminal) {
  const bool hinted = HintPermission(terminal);
  TerminalWindow window(terminal.out, InputsOf(line), terminal.interrupt);
  terminal.out << PingLinesHeader() << '\n' << std::flush;
  window.ClickFind();
  // The last probe's status is still the last-error code here.
  const std::int32_t status = GetLastError();
  const auto& rows = window.Rows(ResultList::PingLines);
  if (!rows.empty() && rows.back().back() == "OK")
    return kExitDone;
  if (!hinted)
    ExplainStatus(terminal, status);
  return kExitFailed;
}

int RunBench(const CommandLine& line, Terminal& terminal) {
  const bool hinted = HintPermission(terminal);
  TerminalWindow window(terminal.out, InputsOf(line), terminal.interrupt);
  terminal.out << StatsHeader() << '\n' << std::flush;
  window.ClickStart();
  const std::int32_t status = GetLastError();
  terminal.out << FormatTotals(window) << std::flush;

  const auto& rows = window.Rows(ResultList::Stats);
  bool any_success = false;
  for (const auto& row : rows)
    any_success = any_success || row.back() == "Success";
  if (!hinted && !rows.empty() && rows.back().back() != "Success") {
    ExplainStatus(terminal, status);
  }
  if (window.StoppedByInterrupt())
    return kExitInterrupted;
  // A run whose every echo failed measured nothing; a script must see that.
  if (!rows.empty() && !any_success)
    return kExitFailed;
  return kExitDone;
}

}  // namespace quarnel::cli
