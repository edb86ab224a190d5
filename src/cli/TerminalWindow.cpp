#include "cli/TerminalWindow.h"

#include "measure/Benchmark.h"
#include "measure/MtuSearch.h"

namespace quarnel::cli {
namespace {

const std::vector<std::string> kPingLinesColumns = {"Size", "Action", "Result"};
const std::vector<std::string> kStatsColumns = {"#", "Size", "Time", "Throughput", "Status"};

std::size_t ColumnCount(ResultList list) {
  return list == ResultList::PingLines ? kPingLinesColumns.size() : kStatsColumns.size();
}

}  // namespace

TerminalWindow::TerminalWindow(std::ostream& out, CommandLine inputs,
                               volatile std::sig_atomic_t& interrupt, IcmpLibrary& library,
                               AddressNotes* notes)
    : out_(out), interrupt_(interrupt), library_(library), notes_(notes) {
  SetHostText(HostBox::IpAddr, inputs.host);
  SetHostText(HostBox::BenchMark, inputs.host);
  SetNumericValue(NumericInput::Steps, inputs.steps);
  SetNumericValue(NumericInput::Packet, inputs.max_packet_size);
}

MtuSearchEnd TerminalWindow::ClickFind() {
  return FindMtu(*this, library_);
}

BenchmarkEnd TerminalWindow::ClickStart() {
  return StartBenchmark(*this, FStopBenchmark_, library_);
}

void TerminalWindow::AddCell(ResultList list, std::size_t row, const std::string& text) {
  if (row >= Rows(list).size())
    return;
  ListWindow::AddCell(list, row, text);
  // The last cell arrives once the row's probe has returned: that is the
  // moment a watcher of the terminal should see it, not at the end of the run.
  const Row& cells = Rows(list)[row];
  if (cells.size() == ColumnCount(list)) {
    out_ << FormatRow(cells) << '\n' << std::flush;
    const std::optional<ProbeOutcome>& probe = Outcomes(list)[row];
    if (notes_ != nullptr && probe)
      notes_->AfterProbe(*probe);
  }
}

void TerminalWindow::ProcessPendingEvents() {
  if (interrupt_ == 0)
    return;
  interrupt_ = 0;
  // An interrupt is the Stop button: the same nested click, taken only while
  // the button offers "Stop". Any later interrupt finds "Start" and is dropped,
  // so pressing Ctrl+C twice cannot start a new run.
  if (StartCaption() != "Stop")
    return;
  stopped_by_interrupt_ = true;
  ClickStart();
}

std::string PingLinesHeader() {
  return FormatRow(kPingLinesColumns);
}

std::string StatsHeader() {
  return FormatRow(kStatsColumns);
}

std::string FormatRow(const std::vector<std::string>& cells) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0)
      line += '\t';
    line += cells[i];
  }
  return line;
}

std::string FormatTotals(const TerminalWindow& window) {
  return "Bytes sent:\t" + window.Total(TotalLabel::Sent) + "\n" + "Total time:\t" +
         window.Total(TotalLabel::Time) + "\n" + "Throughput:\t" +
         window.Total(TotalLabel::Trough) + "\n";
}

}  // namespace quarnel::cli
