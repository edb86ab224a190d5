// The probes of a path report as rows: the window's table, the lines that
// copying it gives, and what the JSON says of each probe. One set of words
// for all of them, so that a copied row reads as the table shows it.
#pragma once

#include <array>
#include <string>

#include "path/LinkSpeedReport.h"
#include "path/PathReport.h"

namespace quarnel::pathtext {

// The columns, in order.
inline constexpr std::size_t kProbeColumns = 5;
using ProbeRow = std::array<std::string, kProbeColumns>;

// The column headers, each with its unit where it has one.
const ProbeRow& ProbeHeader();
// One probe's cells: the packet size (and whether it may fragment), what it
// drew, the round trip in milliseconds (empty for a probe that drew no
// answer), the hop that answered and its address.
ProbeRow ProbeCells(const path::ProbeRecord& probe);
// A link-speed probe's cells, in the same words. Its outcome is what the
// engine said; a probe the measurement ended before its answer reads
// cancelled.
ProbeRow SpeedProbeCells(const path::SpeedProbe& probe, const path::LinkSpeedReport& speeds);
// The cells joined by tabs, no newline.
std::string TabLine(const ProbeRow& row);
// The header and a line for every probe, as the window's table has them,
// each ending in a newline.
std::string ProbeTable(const path::PathReport& report);
// The same, with the link-speed probes after the diagnosis's.
std::string ProbeTable(const path::PathReport& report, const path::LinkSpeedReport& speeds);

// Whether the probe drew an answer, so that its round trip means something:
// a reply, or a router's or the destination's report.
bool DrewAnswer(const path::ProbeRecord& probe);
// The probe's outcome as the JSON names it, e.g. "reply", "too-big".
std::string OutcomeName(const path::ProbeRecord& probe);
// Why it was sent, as the JSON names it, e.g. "size", "hop".
std::string PurposeName(path::ProbePurpose purpose);

}  // namespace quarnel::pathtext
