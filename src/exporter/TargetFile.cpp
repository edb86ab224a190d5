/*
 * Turns the text of a targets file into hosts and numbered bad lines in a single pass. Each line
 * meets the checks in a fixed order, UTF-8 first, then the number of words, then host syntax, and
 * the first one that fails gives the reason.
 */
#include "exporter/TargetFile.h"

#include <unordered_set>

#include "exporter/TextChecks.h"

namespace quarnel::exporter {
namespace {

// Holding '\r' lets a file with CRLF line ends parse like one with plain newlines.
constexpr std::string_view kBlanks = " \t\r\f\v";

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

TargetList ParseTargets(std::string_view text) {
  TargetList list;
  // The views point into the caller's text, which outlives the set. They compare byte by byte, so
  // "Host" and "host" are two targets.
  std::unordered_set<std::string_view> seen;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (!IsValidUtf8(line)) {
      list.bad_lines.push_back({number, BadLineReason::kNotUtf8});
      continue;
    }
    line = Trimmed(line.substr(0, line.find('#')));
    if (line.empty())
      continue;
    if (line.find_first_of(kBlanks) != std::string_view::npos) {
      list.bad_lines.push_back({number, BadLineReason::kManyWords});
      continue;
    }
    if (!IsHostOrAddress(line)) {
      list.bad_lines.push_back({number, BadLineReason::kNotAHost});
      continue;
    }
    if (seen.insert(line).second)
      list.hosts.emplace_back(line);
  }
  return list;
}

const char* BadLineText(BadLineReason reason) {
  switch (reason) {
    case BadLineReason::kNotUtf8:
      return "not valid UTF-8";
    case BadLineReason::kManyWords:
      return "more than one word: one host a line";
    case BadLineReason::kNotAHost:
      return "no host name or address";
  }
  return "left out";
}

}  // namespace quarnel::exporter
