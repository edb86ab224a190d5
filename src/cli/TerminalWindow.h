// The window operations on a terminal: each list row becomes one line of
// tab-separated cells, written the moment its last cell arrives. Lines
// already written stay on the terminal when the rows are removed, and a
// written row is forgotten: a run of any number of steps holds only the row
// under way.
#pragma once

#include <array>
#include <csignal>
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/AddressNotes.h"
#include "cli/CommandLine.h"
#include "measure/Benchmark.h"
#include "measure/ListWindow.h"
#include "measure/MtuSearch.h"

namespace quarnel::cli {

class TerminalWindow final : public ListWindow {
 public:
  // `interrupt` is raised (set non-zero) from outside, e.g. by a signal
  // handler; the next event processing turns it into a click on Stop.
  // The command line's host and numbers stand in for the window's inputs.
  // `notes`, if given, hears of every probe once its row is complete.
  // The echoes of both buttons go through `library`.
  TerminalWindow(std::ostream& out, CommandLine inputs, volatile std::sig_atomic_t& interrupt,
                 IcmpLibrary& library, AddressNotes* notes = nullptr);

  // The two Start buttons, and how the click ended.
  MtuSearchEnd ClickFind();
  BenchmarkEnd ClickStart();

  // True once an interrupt has stopped a benchmark run.
  bool StoppedByInterrupt() const { return stopped_by_ != 0; }
  // The value the raised flag held when it stopped the run (a signal number).
  std::sig_atomic_t StoppedBy() const { return stopped_by_; }

  void RemoveAllRows(ResultList list) override;
  std::size_t AppendRow(ResultList list, const std::string& caption) override;
  // Writes the row's line once its last cell has arrived.
  void AddCell(ResultList list, std::size_t row, const std::string& text) override;
  void SetRowOutcome(ResultList list, std::size_t row, const ProbeOutcome& outcome) override;
  void ProcessPendingEvents() override;

  // The rows appended and not yet written, of both lists.
  std::size_t OpenRows() const { return open_[0].size() + open_[1].size(); }

 private:
  struct OpenRow {
    std::size_t index = 0;
    Row cells;
    std::optional<ProbeOutcome> outcome;
  };
  OpenRow* FindOpen(ResultList list, std::size_t row);

  // Per list: how many rows were appended since it was last emptied, and
  // those of them whose line is not out yet.
  std::array<std::size_t, 2> appended_{};
  std::array<std::vector<OpenRow>, 2> open_;
  std::ostream& out_;
  volatile std::sig_atomic_t& interrupt_;
  IcmpLibrary& library_;
  AddressNotes* notes_;
  std::sig_atomic_t stopped_by_ = 0;
  bool FStopBenchmark_ = false;
};

// Column headers, as one line each.
std::string PingLinesHeader();
std::string StatsHeader();
// The cells of one row as one line: tab-separated, no line end.
std::string FormatRow(const std::vector<std::string>& cells);
// The three totals as the labels beside them read, one per line.
std::string FormatTotals(const TerminalWindow& window);

}  // namespace quarnel::cli
