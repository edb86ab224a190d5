// The window on plain lists as the measurements' tests drive it: every
// operation is logged, cells must land on the row just appended, and a queue
// of pending user actions runs when events are processed, as the real event
// loop would run them.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "measure/ListWindow.h"

namespace quarnel::testing {

using Row = ListWindow::Row;

class FakeWindow final : public ListWindow {
 public:
  // Both hosts 198.18.2.2, 10 steps up to 1024 bytes.
  FakeWindow();

  void RemoveAllRows(ResultList list) override;
  std::size_t AppendRow(ResultList list, const std::string& caption) override;
  void AddCell(ResultList list, std::size_t row, const std::string& text) override;
  std::string HostText(HostBox box) override;
  void SetStartCaption(const std::string& text) override;
  void SetTotal(TotalLabel label, const std::string& text) override;
  void ProcessPendingEvents() override;

  // What an earlier run left in the window, set without being logged.
  void Preset(TotalLabel label, const std::string& text) { ListWindow::SetTotal(label, text); }
  void PresetCaption(const std::string& text) { ListWindow::SetStartCaption(text); }
  void PresetRows(ResultList list, std::vector<Row> rows) { RowsOf(list) = std::move(rows); }

  // Something the user does that waits for the next event processing.
  void Queue(std::function<void()> action) { pending_.push_back(std::move(action)); }

  std::vector<std::string> captions_set;
  int events_processed = 0;
  // Every operation in order, shared with the model path when the test wants
  // to see probes among them.
  std::vector<std::string> log;

 private:
  std::deque<std::function<void()>> pending_;
};

}  // namespace quarnel::testing
