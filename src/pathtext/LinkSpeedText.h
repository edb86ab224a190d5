// Link speeds as people and programs read them: the table that quarnel-cli
// path --speed prints after the report (and the window copies), the fields
// they add to the report's JSON object, and a progress line.
#pragma once

#include <string>

#include "path/LinkSpeedReport.h"
#include "path/PathReport.h"

namespace quarnel::pathtext {

// A speed in bits per second as "850 kbit/s", "1.98 Mbit/s", "10.2 Gbit/s".
std::string SpeedText(double bps);
// What is known of one link: "1.98 Mbit/s (1.90-2.05)", "faster than
// 120 Mbit/s", "not measured", "measuring"; where its ways differ, each:
// "out 1.98 Mbit/s (1.90-2.05), back faster than 120 Mbit/s".
std::string LinkText(const path::LinkSpeed& link);
// What the table adds after it, each with two spaces before: that the
// figure times both ways together (they could not be told apart), that the
// round trips were not one line and the range was widened. Empty if neither.
std::string LinkNotes(const path::LinkSpeed& link);
// The line that names the slowest link, or says that none was resolved.
std::string BottleneckText(const path::LinkSpeedReport& speeds);
// The table of hops with their links' speeds and the bottleneck line, each
// line ending in a newline.
std::string LinkSpeedText(const path::LinkSpeedReport& speeds);
// The report's JSON object with the link speeds added (documented in
// quarnel-cli(1)): every TTL up to the destination in `hops`, each with the
// speed of the link that arrives there, and the top-level `bottleneck`.
std::string ReportJson(const path::PathReport& report, const path::LinkSpeedReport& speeds);
// What the path picture writes on a stretch beside its MTU: the stretch
// from hop `from_ttl` (0: this host) to hop `to_ttl` (0: the destination),
// which may hold several links. Its slowest measured link ("2.00 Mbit/s"),
// or the least lower bound ("> 850 Mbit/s") where none was measured,
// "speed ?" where nothing is known; and whether the bottleneck lies on it.
struct StretchSpeed {
  std::string label;
  bool bottleneck = false;
};
StretchSpeed StretchSpeedOf(const path::LinkSpeedReport& speeds, unsigned from_ttl,
                            unsigned to_ttl);
// One short line (no newline) of where a running measurement is.
std::string SpeedProgressLine(const path::LinkSpeedReport& speeds);

}  // namespace quarnel::pathtext
