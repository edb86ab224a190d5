// What the measurements may do to the window that shows them. The main window
// implements this on its widgets, the command line on a terminal, and the
// tests on plain lists; the measurements never see anything else of a front end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "probe/library/EchoProbes.h"

namespace quarnel {

enum class ResultList { PingLines, Stats };    // lsvPingLines, lsvStats
enum class HostBox { IpAddr, BenchMark };      // edIpAddr, cmbBenchMark
enum class TotalLabel { Sent, Time, Trough };  // lblsent, lbltime, lblTrough
enum class NumericInput { Steps, Packet };     // nedSteps, nedPacket

class WindowOperations {
 public:
  virtual ~WindowOperations() = default;

  // Removes every row of the list.
  virtual void RemoveAllRows(ResultList list) = 0;
  // Appends a row after the last one, showing at once with only its caption
  // (the first column). Returns the row's index for AddCell.
  virtual std::size_t AppendRow(ResultList list, const std::string& caption) = 0;
  // Adds a cell to the row after the cells it already has.
  virtual void AddCell(ResultList list, std::size_t row, const std::string& text) = 0;
  // How the row's probe ended, told before the cells that report it: what a
  // front end explains the row by, in place of reading its texts.
  virtual void SetRowOutcome(ResultList list, std::size_t row, const ProbeOutcome& outcome) = 0;

  // The host box's current text, typed or picked.
  virtual std::string HostText(HostBox box) = 0;

  // The caption of the benchmark's Start button (btnStart).
  virtual std::string StartCaption() = 0;
  virtual void SetStartCaption(const std::string& caption) = 0;

  virtual void SetTotal(TotalLabel label, const std::string& text) = 0;

  // The numeric input's Value as it reads at this moment.
  virtual std::int32_t NumericValue(NumericInput input) = 0;

  // Runs every pending event (any handler of the front end may run nested
  // in here, a whole measurement included), then returns.
  virtual void ProcessPendingEvents() = 0;
};

}  // namespace quarnel
