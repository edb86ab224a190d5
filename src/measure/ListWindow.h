// The window operations on plain lists: the rows, totals, caption and inputs
// of a window kept as strings, for a front end without widgets. What happens
// when events are processed is left to the front end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measure/WindowOperations.h"

namespace quarnel {

class ListWindow : public WindowOperations {
 public:
  using Row = std::vector<std::string>;  // caption, then the cells

  // The inputs, as the user would type or pick them.
  void SetHostText(HostBox box, std::string text);
  void SetNumericValue(NumericInput input, std::int32_t value);

  // The cells of the list's rows so far, caption first.
  const std::vector<Row>& Rows(ResultList list) const;
  // How each row's probe ended, by row; empty for a row not told.
  const std::vector<std::optional<ProbeOutcome>>& Outcomes(ResultList list) const;
  // A total label's text; "0" until a run sets it, as the labels start.
  const std::string& Total(TotalLabel label) const;

  void RemoveAllRows(ResultList list) override;
  std::size_t AppendRow(ResultList list, const std::string& caption) override;
  // A row index past the last row adds nothing.
  void AddCell(ResultList list, std::size_t row, const std::string& text) override;
  // Likewise for a row index past the last row.
  void SetRowOutcome(ResultList list, std::size_t row, const ProbeOutcome& outcome) override;
  std::string HostText(HostBox box) override;
  std::string StartCaption() override;
  void SetStartCaption(const std::string& caption) override;
  void SetTotal(TotalLabel label, const std::string& text) override;
  std::int32_t NumericValue(NumericInput input) override;

 protected:
  std::vector<Row>& RowsOf(ResultList list);

 private:
  std::vector<Row> ping_lines_;
  std::vector<Row> stats_;
  std::array<std::vector<std::optional<ProbeOutcome>>, 2> outcomes_;
  std::array<std::string, 2> hosts_;
  std::array<std::int32_t, 2> values_{};
  std::array<std::string, 3> totals_{"0", "0", "0"};
  std::string start_caption_ = "Start";
};

}  // namespace quarnel
