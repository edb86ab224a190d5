// The window operations on plain lists, with a queue of pending user actions
// that ProcessPendingEvents runs, as the real event loop would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "measure/WindowOperations.h"

namespace quarnel::testing {

using Row = std::vector<std::string>;  // caption, then the cells

class FakeWindow final : public WindowOperations {
 public:
  FakeWindow();

  void RemoveAllRows(ResultList list) override;
  std::size_t AppendRow(ResultList list, const std::string& caption) override;
  void AddCell(ResultList list, std::size_t row, const std::string& text) override;
  std::string HostText(HostBox box) override;
  std::string StartCaption() override { return caption; }
  void SetStartCaption(const std::string& text) override;
  void SetTotal(TotalLabel label, const std::string& text) override;
  std::int32_t NumericValue(NumericInput input) override;
  void ProcessPendingEvents() override;

  // Something the user does that waits for the next event processing.
  void Queue(std::function<void()> action) { pending_.push_back(std::move(action)); }

  const std::vector<Row>& Rows(ResultList list) { return rows[list]; }

  std::map<ResultList, std::vector<Row>> rows;
  std::map<HostBox, std::string> hosts;
  std::map<NumericInput, std::int32_t> values;
  std::map<TotalLabel, std::string> totals;
  std::string caption = "Start";
  std::vector<std::string> captions_set;
  int events_processed = 0;
  // Every operation in order, shared with the model path when the test wants
  // to see probes among them.
  std::vector<std::string> log;

 private:
  std::deque<std::function<void()>> pending_;
};

}  // namespace quarnel::testing
