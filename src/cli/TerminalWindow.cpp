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

TerminalWindow::OpenRow* TerminalWindow::FindOpen(ResultList list, std::size_t row) {
  for (OpenRow& open : open_[static_cast<std::size_t>(list)]) {
    if (open.index == row)
      return &open;
  }
  return nullptr;
}

void TerminalWindow::RemoveAllRows(ResultList list) {
  appended_[static_cast<std::size_t>(list)] = 0;
  open_[static_cast<std::size_t>(list)].clear();
}

std::size_t TerminalWindow::AppendRow(ResultList list, const std::string& caption) {
  const std::size_t index = appended_[static_cast<std::size_t>(list)]++;
  open_[static_cast<std::size_t>(list)].push_back({index, {caption}, std::nullopt});
  return index;
}

void TerminalWindow::SetRowOutcome(ResultList list, std::size_t row, const ProbeOutcome& outcome) {
  if (OpenRow* open = FindOpen(list, row))
    open->outcome = outcome;
}

void TerminalWindow::AddCell(ResultList list, std::size_t row, const std::string& text) {
  OpenRow* open = FindOpen(list, row);
  if (open == nullptr)
    return;
  open->cells.push_back(text);
  // The last cell arrives once the row's probe has returned: that is the
  // moment a watcher of the terminal should see it, not at the end of the run.
  if (open->cells.size() < ColumnCount(list))
    return;
  out_ << FormatRow(open->cells) << '\n' << std::flush;
  if (notes_ != nullptr && open->outcome)
    notes_->AfterProbe(*open->outcome);
  auto& rows = open_[static_cast<std::size_t>(list)];
  rows.erase(rows.begin() + (open - rows.data()));
}

void TerminalWindow::ProcessPendingEvents() {
  const std::sig_atomic_t raised = interrupt_;
  if (raised == 0)
    return;
  interrupt_ = 0;
  // An interrupt is the Stop button: the same nested click, taken only while
  // the button offers "Stop". Any later interrupt finds "Start" and is dropped,
  // so pressing Ctrl+C twice cannot start a new run.
  if (StartCaption() != "Stop")
    return;
  stopped_by_ = raised;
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
