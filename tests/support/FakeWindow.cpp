/*
 * Each override writes its line to log and then calls the ListWindow version, so log holds the
 * calls in the order they arrived, even one that then throws. Measurements drive the window
 * through these overrides. The constructor and the presets fill in values through setters that
 * leave log untouched, so a test starts with an empty log.
 */
#include "FakeWindow.h"

#include <stdexcept>

namespace quarnel::testing {
namespace {

const char* Name(ResultList list) {
  return list == ResultList::PingLines ? "PingLines" : "Stats";
}

const char* Name(TotalLabel label) {
  switch (label) {
    case TotalLabel::Sent:
      return "sent";
    case TotalLabel::Time:
      return "time";
    case TotalLabel::Trough:
      return "trough";
  }
  return "?";
}

}  // namespace

FakeWindow::FakeWindow() {
  SetHostText(HostBox::IpAddr, "198.18.2.2");
  SetHostText(HostBox::BenchMark, "198.18.2.2");
  SetNumericValue(NumericInput::Steps, 10);
  SetNumericValue(NumericInput::Packet, 1024);
}

void FakeWindow::RemoveAllRows(ResultList list) {
  log.push_back(std::string("remove ") + Name(list));
  ListWindow::RemoveAllRows(list);
}

std::size_t FakeWindow::AppendRow(ResultList list, const std::string& caption_text) {
  log.push_back(std::string("row ") + Name(list) + " " + caption_text);
  return ListWindow::AppendRow(list, caption_text);
}

void FakeWindow::AddCell(ResultList list, std::size_t row, const std::string& text) {
  // The line is logged before the check, so a rejected cell still shows up in log. With three rows
  // only index 2 passes.
  log.push_back("cell " + text);
  // A row index that is not the last row would mean cells landing elsewhere
  // than the row the measurement just appended.
  if (row + 1 != Rows(list).size())
    throw std::logic_error("cell added to an earlier row");
  ListWindow::AddCell(list, row, text);
}

std::string FakeWindow::HostText(HostBox box) {
  log.push_back("host");
  return ListWindow::HostText(box);
}

void FakeWindow::SetStartCaption(const std::string& text) {
  log.push_back("caption " + text);
  captions_set.push_back(text);
  ListWindow::SetStartCaption(text);
}

void FakeWindow::SetTotal(TotalLabel label, const std::string& text) {
  log.push_back(std::string("total ") + Name(label) + " " + text);
  ListWindow::SetTotal(label, text);
}

void FakeWindow::ProcessPendingEvents() {
  log.push_back("events");
  ++events_processed;
  // Taken out first: a handler run from here may process events itself.
  std::deque<std::function<void()>> now;
  // An action queued while these run goes into the emptied pending_ and waits for the next call,
  // so an action that queues itself again cannot loop here.
  now.swap(pending_);
  for (auto& action : now)
    action();
}

}  // namespace quarnel::testing
