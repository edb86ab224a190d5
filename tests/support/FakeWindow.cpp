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

FakeWindow::FakeWindow()
    : hosts{{HostBox::IpAddr, "198.18.2.2"}, {HostBox::BenchMark, "198.18.2.2"}},
      values{{NumericInput::Steps, 10}, {NumericInput::Packet, 1024}},
      totals{{TotalLabel::Sent, "0"}, {TotalLabel::Time, "0"}, {TotalLabel::Trough, "0"}} {}

void FakeWindow::RemoveAllRows(ResultList list) {
  log.push_back(std::string("remove ") + Name(list));
  rows[list].clear();
}

std::size_t FakeWindow::AppendRow(ResultList list, const std::string& caption_text) {
  log.push_back(std::string("row ") + Name(list) + " " + caption_text);
  rows[list].push_back({caption_text});
  return rows[list].size() - 1;
}

void FakeWindow::AddCell(ResultList list, std::size_t row, const std::string& text) {
  log.push_back("cell " + text);
  // A row index that is not the last row would mean cells landing elsewhere
  // than the row the measurement just appended.
  if (row + 1 != rows[list].size())
    throw std::logic_error("cell added to an earlier row");
  rows[list][row].push_back(text);
}

std::string FakeWindow::HostText(HostBox box) {
  log.push_back("host");
  return hosts[box];
}

void FakeWindow::SetStartCaption(const std::string& text) {
  log.push_back("caption " + text);
  captions_set.push_back(text);
  caption = text;
}

void FakeWindow::SetTotal(TotalLabel label, const std::string& text) {
  log.push_back(std::string("total ") + Name(label) + " " + text);
  totals[label] = text;
}

std::int32_t FakeWindow::NumericValue(NumericInput input) {
  return values[input];
}

void FakeWindow::ProcessPendingEvents() {
  log.push_back("events");
  ++events_processed;
  // Taken out first: a handler run from here may process events itself.
  std::deque<std::function<void()>> now;
  now.swap(pending_);
  for (auto& action : now)
    action();
}

}  // namespace quarnel::testing
