// The targets file: one host a line; blanks and everything from a '#' on
// are ignored, and so is a host that an earlier line already named.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarnel::exporter {

struct TargetList {
  std::vector<std::string> hosts;  // in the file's order
  // Lines that hold more than one word, by number (from 1): most likely a
  // mistake, so they are left out and said.
  std::vector<std::size_t> bad_lines;
};

TargetList ParseTargets(std::string_view text);

}  // namespace quarnel::exporter
