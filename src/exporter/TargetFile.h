// The targets file: one host a line, and after it, where the line says,
// what it is probed with ("web.example.net tcp:443", see ProbeChoice.h);
// blanks and everything from a '#' on are ignored, and so is a target that
// an earlier line already named. A line that is not valid UTF-8, that holds
// more than two words, whose first word is no host name or address, or
// whose second names no probes is left out and said, by its number; the
// others are kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "exporter/ProbeChoice.h"

namespace quarnel::exporter {

enum class BadLineReason {
  kNotUtf8,    // not valid UTF-8 (comments included)
  kManyWords,  // more than two words
  kNotAHost,   // no host name or address
  kNoProbes,   // a second word that names no probes
};

struct BadLine {
  std::size_t number = 0;  // from 1
  BadLineReason reason = BadLineReason::kNotAHost;
};

struct TargetList {
  // Each target as TargetEntry writes it: the host, and after a space what
  // it is probed with where that is not the default; in the file's order.
  std::vector<std::string> hosts;
  std::vector<BadLine> bad_lines;
};

TargetList ParseTargets(std::string_view text);

// One target of a list: its host and what it is probed with.
struct Target {
  std::string host;
  ProbeChoice choice;
};
std::string TargetEntry(const Target& target);
Target ReadTargetEntry(std::string_view entry);

// The reason in a few words, for the log.
const char* BadLineText(BadLineReason reason);

}  // namespace quarnel::exporter
