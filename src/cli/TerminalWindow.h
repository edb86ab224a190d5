// The window operations on a terminal: each list row becomes one line of
// tab-separated cells, written the moment its last cell arrives.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "cli/AddressNotes.h"
#include "cli/CommandLine.h"
#include "measure/WindowOperations.h"

namespace quarnel::cli {

class TerminalWindow final : public WindowOperations {
 public:
  // `interrupt` is raised (set non-zero) from outside, e.g. by a signal
  // handler; the next event processing turns it into a click on Stop.
  // The command line's host and numbers stand in for the window's inputs.
  // `notes`, if given, hears of every probe once its row is complete.
  TerminalWindow(std::ostream& out, CommandLine inputs, volatile std::sig_atomic_t& interrupt,
                 AddressNotes* notes = nullptr);

  // The two Start buttons.
  void ClickFind();
  void ClickStart();

  // True once an interrupt has stopped a benchmark run.
  bool StoppedByInterrupt() const { return stopped_by_interrupt_; }
  // The cells of the list's rows so far, caption first.
  const std::vector<std::vector<std::string>>& Rows(ResultList list) const;
  // A total label's text; "0" until a run sets it, as the labels start.
  const std::string& Total(TotalLabel label) const;

  void RemoveAllRows(ResultList list) override;
  std::size_t AppendRow(ResultList list, const std::string& caption) override;
  void AddCell(ResultList list, std::size_t row, const std::string& text) override;
  std::string HostText(HostBox box) override;
  std::string StartCaption() override;
  void SetStartCaption(const std::string& caption) override;
  void SetTotal(TotalLabel label, const std::string& text) override;
  std::int32_t NumericValue(NumericInput input) override;
  void ProcessPendingEvents() override;

 private:
  std::vector<std::vector<std::string>>& RowsOf(ResultList list);

  std::ostream& out_;
  CommandLine inputs_;
  volatile std::sig_atomic_t& interrupt_;
  AddressNotes* notes_;
  bool stopped_by_interrupt_ = false;
  bool FStopBenchmark_ = false;
  std::string start_caption_ = "Start";
  std::vector<std::vector<std::string>> ping_lines_;
  std::vector<std::vector<std::string>> stats_;
  std::string totals_[3] = {"0", "0", "0"};
};

// Column headers, as one line each.
std::string PingLinesHeader();
std::string StatsHeader();
// The cells of one row as one line: tab-separated, no line end.
std::string FormatRow(const std::vector<std::string>& cells);
// The three totals as the labels beside them read, one per line.
std::string FormatTotals(const TerminalWindow& window);

}  // namespace quarnel::cli
