#include "cli/TerminalWindow.h"

#include <utility>

#include "measure/Benchmark.h"
#include "measure/MtuSearch.h"
#include "probe/IcmpUnit.h"

namespace quarnel::cli {
namespace {

const std::vector<std::string> kPingLinesColumns = {"Size", "Action", "Result"};
const std::vector<std::string> kStatsColumns = {"#", "Size", "Time", "Throughput", "Status"};

std::size_t ColumnCount(ResultList list) {
  return list == ResultList::PingLines ? kPingLinesColumns.size() : kStatsColumns.size();
}

}  // namespace

TerminalWindow::TerminalWindow(std::ostream& out, CommandLine inputs,
                               volatile std::sig_atomic_t& interrupt, AddressNotes* notes)
    : out_(out), inputs_(std::move(inputs)), interrupt_(interrupt), notes_(notes) {}

void TerminalWindow::ClickFind() {
  FindMtu(*this);
}

void TerminalWindow::ClickStart() {
  StartBenchmark(*this, FStopBenchmark_);
}

const std::vector<std::vector<std::string>>& TerminalWindow::Rows(ResultList list) const {
  return list == ResultList::PingLines ? ping_lines_ : stats_;
}

std::vector<std::vector<std::string>>& TerminalWindow::RowsOf(ResultList list) {
  return list == ResultList::PingLines ? ping_lines_ : stats_;
}

const std::string& TerminalWindow::Total(TotalLabel label) const {
  return totals_[static_cast<std::size_t>(label)];
}

// Lines already written stay on the terminal; only the kept rows go.
void TerminalWindow::RemoveAllRows(ResultList list) {
  RowsOf(list).clear();
}

std::size_t TerminalWindow::AppendRow(ResultList list, const std::string& caption) {
  auto& rows = RowsOf(list);
  rows.push_back({caption});
  return rows.size() - 1;
}

void TerminalWindow::AddCell(ResultList list, std::size_t row, const std::string& text) {
  auto& rows = RowsOf(list);
  if (row >= rows.size())
    return;
  auto& cells = rows[row];
  cells.push_back(text);
  // The last cell arrives once the row's probe has returned: that is the
  // moment a watcher of the terminal should see it, not at the end of the run.
  if (cells.size() == ColumnCount(list)) {
    out_ << FormatRow(cells) << '\n' << std::flush;
    if (notes_ != nullptr)
      notes_->AfterProbe(LastProbe);
  }
}

std::string TerminalWindow::HostText(HostBox) {
  return inputs_.host;
}

std::string TerminalWindow::StartCaption() {
  return start_caption_;
}

void TerminalWindow::SetStartCaption(const std::string& caption) {
  start_caption_ = caption;
}

void TerminalWindow::SetTotal(TotalLabel label, const std::string& text) {
  totals_[static_cast<std::size_t>(label)] = text;
}

std::int32_t TerminalWindow::NumericValue(NumericInput input) {
  return input == NumericInput::Steps ? inputs_.steps : inputs_.max_packet_size;
}

void TerminalWindow::ProcessPendingEvents() {
  if (interrupt_ == 0)
    return;
  interrupt_ = 0;
  // An interrupt is the Stop button: the same nested click, taken only while
  // the button offers "Stop". Any later interrupt finds "Start" and is dropped,
  // so pressing Ctrl+C twice cannot start a new run.
  if (start_caption_ != "Stop")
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
