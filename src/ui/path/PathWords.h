// The path window's own words for what a diagnosis found: the verdict as a
// headline, its advice, and the cells of the probe table. The full account is
// the command line's text, which the window shows and copies as it is.
#pragma once

#include <QString>

#include "path/PathReport.h"
#include "widgets/ToolTips.h"

namespace quarnel {

// The verdict as a headline, e.g. "Path MTU 1400"; for a run still going, a
// word on what it is doing.
QString VerdictHeadline(const path::PathReport& report);
// The MTU, TCP MSS and tunnel MTUs that follow from the verdict's MTU, one
// line; empty without an MTU. `tip` gets what each tunnel's overhead is.
QString AdviceLine(const path::PathReport& report, QString* tip = nullptr);

// Why a probe was sent, for its row's tooltip (the cells are the text's:
// pathtext/ProbeTable.h).
QString ProbePurposeText(path::ProbePurpose purpose);

QString AddressText(const std::optional<IpAddress>& address);

}  // namespace quarnel
