// The targets file: one host a line; blanks and everything from a '#' on
// are ignored, and so is a host that an earlier line already named. A line
// that is not valid UTF-8, that holds more than one word, or whose word is
// no host name or address is left out and said, by its number; the others
// are kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::exporter {

enum class BadLineReason {
  kNotUtf8,    // not valid UTF-8 (comments included)
  kManyWords,  // more than one word
  kNotAHost,   // no host name or address
};

struct BadLine {
  std::size_t number = 0;  // from 1
  BadLineReason reason = BadLineReason::kNotAHost;
};

struct TargetList {
  std::vector<std::string> hosts;  // in the file's order
  std::vector<BadLine> bad_lines;
};

TargetList ParseTargets(std::string_view text);

// The reason in a few words, for the log.
const char* BadLineText(BadLineReason reason);

}  // namespace quarnel::exporter
