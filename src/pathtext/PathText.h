// A path report as people and programs read it: the text that quarnel-cli
// path prints (and the window copies), its JSON object, and a progress line.
#pragma once

#include <optional>
#include <string>

#include "path/PathReport.h"

namespace quarnel::pathtext {

// The version of the JSON object's layout; it grows when a field changes
// meaning or goes away, not when one is added.
inline constexpr int kJsonVersion = 2;

// Who reads the text. What to try next names the command line's options
// only where they can be given: the window has none; and the window shows
// the commands to type in a box of their own, not in the text.
enum class Reader { kCommandLine, kWindow };

// The verdict and its advice in plain words, several lines, each ending in a
// newline. For a report still running, what is known so far.
std::string ReportText(const path::PathReport& report, Reader reader = Reader::kCommandLine);
// One JSON object (no trailing newline), documented in quarnel-cli(1).
std::string ReportJson(const path::PathReport& report);
// One short line (no newline) of where a running diagnosis is.
std::string ProgressLine(const path::PathReport& report);
// The verdict's kind as the JSON names it, e.g. "path-mtu", "black-hole".
std::string VerdictName(path::VerdictKind kind);
// Where the path narrows: the verdict's hop; for a run stopped or still
// going, the hop that has reported the smallest next-hop MTU so far.
std::optional<path::Hop> NarrowingOf(const path::PathReport& report);

}  // namespace quarnel::pathtext
