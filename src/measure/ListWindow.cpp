/*
 * Keeps a window's inputs and results in memory: setters fill the inputs a measurement reads, and
 * its rows, outcomes and totals can be read back. Rows and outcomes are parallel lists, cleared
 * and grown together, so one index serves both. Enum values index the arrays directly, so their
 * order and count must fit.
 */
#include "measure/ListWindow.h"

#include <utility>

namespace quarnel {

void ListWindow::SetHostText(HostBox box, std::string text) {
  hosts_[static_cast<std::size_t>(box)] = std::move(text);
}

void ListWindow::SetNumericValue(NumericInput input, std::int32_t value) {
  values_[static_cast<std::size_t>(input)] = value;
}

const std::vector<ListWindow::Row>& ListWindow::Rows(ResultList list) const {
  return list == ResultList::PingLines ? ping_lines_ : stats_;
}

std::vector<ListWindow::Row>& ListWindow::RowsOf(ResultList list) {
  return list == ResultList::PingLines ? ping_lines_ : stats_;
}

const std::vector<std::optional<ProbeOutcome>>& ListWindow::Outcomes(ResultList list) const {
  return outcomes_[static_cast<std::size_t>(list)];
}

const std::string& ListWindow::Total(TotalLabel label) const {
  return totals_[static_cast<std::size_t>(label)];
}

void ListWindow::RemoveAllRows(ResultList list) {
  RowsOf(list).clear();
  outcomes_[static_cast<std::size_t>(list)].clear();
}

std::size_t ListWindow::AppendRow(ResultList list, const std::string& caption) {
  auto& rows = RowsOf(list);
  rows.push_back({caption});
  // Leaves the new row's outcome empty until SetRowOutcome fills it.
  outcomes_[static_cast<std::size_t>(list)].resize(rows.size());
  return rows.size() - 1;
}

void ListWindow::AddCell(ResultList list, std::size_t row, const std::string& text) {
  auto& rows = RowsOf(list);
  // A clear after AppendRow makes the index stale: the text is then dropped, or lands in a newer
  // row that has taken the index.
  if (row < rows.size())
    rows[row].push_back(text);
}

void ListWindow::SetRowOutcome(ResultList list, std::size_t row, const ProbeOutcome& outcome) {
  auto& outcomes = outcomes_[static_cast<std::size_t>(list)];
  if (row < outcomes.size())
    outcomes[row] = outcome;
}

std::string ListWindow::HostText(HostBox box) {
  return hosts_[static_cast<std::size_t>(box)];
}

std::string ListWindow::StartCaption() {
  return start_caption_;
}

void ListWindow::SetStartCaption(const std::string& caption) {
  start_caption_ = caption;
}

void ListWindow::SetTotal(TotalLabel label, const std::string& text) {
  totals_[static_cast<std::size_t>(label)] = text;
}

std::int32_t ListWindow::NumericValue(NumericInput input) {
  // Zero until SetNumericValue is called; zero Steps ends a benchmark before its first probe.
  return values_[static_cast<std::size_t>(input)];
}

}  // namespace quarnel
