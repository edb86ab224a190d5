// The window operations on a terminal: each list row becomes one line of
// tab-separated cells, written the moment its last cell arrives. Lines
// already written stay on the terminal when the rows are removed.
#pragma once

#include <csignal>
#include <cstddef>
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
  bool StoppedByInterrupt() const { return stopped_by_interrupt_; }

  // Writes the row's line once its last cell has arrived.
  void AddCell(ResultList list, std::size_t row, const std::string& text) override;
  void ProcessPendingEvents() override;

 private:
  std::ostream& out_;
  volatile std::sig_atomic_t& interrupt_;
  IcmpLibrary& library_;
  AddressNotes* notes_;
  bool stopped_by_interrupt_ = false;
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
