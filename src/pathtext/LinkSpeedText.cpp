/*
 * Turns the results of a link speed run into a table, JSON and short status lines. For text, a
 * figure in bits per second gets its unit from UnitFor and its digits from Number; FigureText adds
 * the state and the range, LinkText chooses between one figure and one for each way, and
 * LinkSpeedText sets these out by hop. JSON takes its own route: Bps writes whole bits per second
 * or null, AddLink puts a link's fields on a hop, and ReportJson merges such hops into the
 * report's object. Nothing is kept between calls, and the reports are only read.
 */
#include "pathtext/LinkSpeedText.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "pathtext/PathJsonObject.h"

namespace quarnel::pathtext {
namespace {

using nlohmann::ordered_json;
using path::LinkSpeed;
using path::LinkState;

// `scale` is how many bits per second make one of the unit: a figure is divided by it before
// Number prints it.
struct Unit {
  double scale;
  const char* name;
};

// A figure that rounds up to 1000 of a unit reads in the next one.
Unit UnitFor(double bps) {
  // The limits sit half a step below the round value because Number prints hundreds without
  // decimals: 999,500 bit/s would read "1000 kbit/s", so it becomes "1.00 Mbit/s", while 999,400
  // stays "999 kbit/s". Change them together with the limits in Number.
  if (bps >= 999.5e6)
    return {1e9, "Gbit/s"};
  if (bps >= 999.5e3)
    return {1e6, "Mbit/s"};
  return {1e3, "kbit/s"};
}

// Three significant digits, no more than the figures hold: 9.996 reads
// "10.0", not "10.00".
std::string Number(double value) {
  char text[32];
  // The limits are where rounding gains a digit: 99.95 with one decimal would read "100.0", so it
  // is printed as "100". Below 1 there are still two decimals, so 0.85 keeps only two significant
  // digits.
  const int decimals = value >= 99.95 ? 0 : value >= 9.995 ? 1 : 2;
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string Seconds(std::chrono::microseconds time) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(time.count()) / 1e6);
  return text;
}

// Zero, a negative figure and NaN all fail the comparison and become null, so a reader of the JSON
// never takes an unset speed for a real one.
ordered_json Bps(double bps) {
  return bps > 0 ? ordered_json(std::llround(bps)) : ordered_json(nullptr);
}

// These words are values in the JSON that programs compare against, so a changed spelling changes
// the output format. The return after the switch catches a value outside the enumerators.
std::string StateName(LinkState state) {
  switch (state) {
    case LinkState::kPending:
      return "pending";
    case LinkState::kNotMeasured:
      return "not-measured";
    case LinkState::kMeasured:
      return "measured";
    case LinkState::kFasterThan:
      return "faster-than";
  }
  return "pending";
}

std::string WaysName(path::LinkWays ways) {
  switch (ways) {
    case path::LinkWays::kUnchecked:
      return "unchecked";
    case path::LinkWays::kAlike:
      return "alike";
    case path::LinkWays::kDiffer:
      return "differ";
  }
  return "unchecked";
}

// The keys are present in each state and only their values turn null: a measured way fills the
// capacity and its range, a way with just a lower bound fills `faster_than_bps`, and the other
// states fill none.
ordered_json WayJson(const path::WaySpeed& way) {
  const bool measured = way.state == LinkState::kMeasured;
  ordered_json json;
  json["capacity_bps"] = measured ? Bps(way.bps) : ordered_json(nullptr);
  json["low_bps"] = measured ? Bps(way.low_bps) : ordered_json(nullptr);
  json["high_bps"] = measured ? Bps(way.high_bps) : ordered_json(nullptr);
  json["faster_than_bps"] =
      way.state == LinkState::kFasterThan ? Bps(way.faster_than_bps) : ordered_json(nullptr);
  return json;
}

void AddLink(ordered_json& hop, const LinkSpeed& link) {
  const bool measured = link.state == LinkState::kMeasured;
  hop["link_capacity_bps"] = measured ? Bps(link.capacity_bps) : ordered_json(nullptr);
  hop["link_capacity_low_bps"] = measured ? Bps(link.low_bps) : ordered_json(nullptr);
  hop["link_capacity_high_bps"] = measured ? Bps(link.high_bps) : ordered_json(nullptr);
  hop["link_faster_than_bps"] =
      link.state == LinkState::kFasterThan ? Bps(link.faster_than_bps) : ordered_json(nullptr);
  hop["link_state"] = StateName(link.state);
  hop["link_from_ttl"] = link.from_ttl;
  // The two ways get objects of their own only where they were found to differ; otherwise both are
  // null and the figures above stand for the link.
  const bool differ = link.ways == path::LinkWays::kDiffer;
  hop["link_ways"] = WaysName(link.ways);
  hop["link_out"] = differ ? WayJson(link.out) : ordered_json(nullptr);
  hop["link_back"] = differ ? WayJson(link.back) : ordered_json(nullptr);
  hop["link_not_a_line"] = link.not_a_line;
}

// One way's figure: "2.00 Mbit/s (1.99-2.01)", "faster than 464 Mbit/s".
std::string FigureText(LinkState state, double bps, double low, double high, double faster_than) {
  switch (state) {
    case LinkState::kPending:
      return "measuring";
    case LinkState::kNotMeasured:
      return "not measured";
    case LinkState::kFasterThan:
      return "faster than " + SpeedText(faster_than);
    case LinkState::kMeasured: {
      // The range in the figure's own unit, so that it reads at a glance.
      const Unit unit = UnitFor(bps);
      return SpeedText(bps) + " (" + Number(low / unit.scale) + "-" + Number(high / unit.scale) +
             ")";
    }
  }
  return "";
}

std::string WayText(const path::WaySpeed& way) {
  return FigureText(way.state, way.bps, way.low_bps, way.high_bps, way.faster_than_bps);
}

std::string AddressText(const std::optional<IpAddress>& address) {
  return address ? address->ToString() : "*";
}

}  // namespace

std::string SpeedText(double bps) {
  const Unit unit = UnitFor(bps);
  return Number(bps / unit.scale) + " " + unit.name;
}

std::string LinkText(const LinkSpeed& link) {
  const bool resolved = link.state == LinkState::kMeasured || link.state == LinkState::kFasterThan;
  // Each way is printed by its own state, so one may read as measured and the other as a lower
  // bound. A link still pending or not measured skips this, whatever its `ways` says.
  if (resolved && link.ways == path::LinkWays::kDiffer)
    return "out " + WayText(link.out) + ", back " + WayText(link.back);
  return FigureText(link.state, link.capacity_bps, link.low_bps, link.high_bps,
                    link.faster_than_bps);
}

std::string LinkNotes(const LinkSpeed& link) {
  std::string notes;
  // Both notes qualify a figure, so a link without one gets neither. A link with a figure can get
  // both.
  if (link.state != LinkState::kMeasured && link.state != LinkState::kFasterThan)
    return notes;
  if (link.ways == path::LinkWays::kUnchecked)
    notes += "  (both ways together)";
  if (link.not_a_line)
    notes += "  (round trips off their line: range widened)";
  return notes;
}

std::string BottleneckText(const path::LinkSpeedReport& speeds) {
  if (!speeds.bottleneck)
    return "Bottleneck: not found: no link was slow enough for the round trips to resolve.";
  const path::Bottleneck& b = *speeds.bottleneck;
  const Unit unit = UnitFor(b.capacity_bps);
  // Ways that are alike add no words, since the one figure then holds for either direction.
  const char* way = b.ways == path::LinkWays::kDiffer
                        ? (b.way_out ? " on the way out" : " on the way back")
                    : b.ways == path::LinkWays::kUnchecked ? ", both ways together"
                                                           : "";
  return "Bottleneck: the link into hop " + std::to_string(b.ttl) + " (" + AddressText(b.address) +
         "), " + SpeedText(b.capacity_bps) + " (" + Number(b.low_bps / unit.scale) + "-" +
         Number(b.high_bps / unit.scale) + " " + unit.name + ")" + way + ".";
}

std::string LinkSpeedText(const path::LinkSpeedReport& speeds) {
  std::ostringstream out;
  // This return also keeps an empty `sizes` away from front() and back() below. Where there are
  // links, `sizes` must hold at least one entry, and the heading reads its first and last as the
  // range.
  if (speeds.links.empty()) {
    out << "Link speeds: not measured: "
        << (speeds.sizes.empty() ? "no path MTU to probe up to."
                                 : "the destination answered none of the probes.")
        << '\n';
    return out.str();
  }
  out << "Link speeds (" << speeds.sizes.size() << " sizes of " << speeds.sizes.front() << " to "
      << speeds.sizes.back() << " bytes, " << speeds.rounds << " rounds, "
      << Seconds(speeds.duration)
      << (speeds.out_of_time                           ? ", time ran out"
          : speeds.phase == path::SpeedPhase::kStopped ? ", stopped"
                                                       : "")
      << "):\n";
  out << "  hop  address                  link into it\n";
  for (const LinkSpeed& link : speeds.links) {
    char number[8];
    std::snprintf(number, sizeof number, "%5u", static_cast<unsigned>(link.ttl));
    std::string address = AddressText(link.address);
    // Only shorter addresses are padded, because resize would cut a longer one. A long IPv6
    // address pushes the rest of its row to the right instead.
    if (address.size() < 24)
      address.resize(24, ' ');
    out << number << "  " << address << " " << LinkText(link) << LinkNotes(link);
    // A figure normally covers the one link from the hop before. With `from_ttl` 3 and `ttl` 6 it
    // covers the links into hops 4, 5 and 6 together, and the note says so.
    if (link.state != LinkState::kNotMeasured && link.from_ttl + 1 != link.ttl)
      out << "  (the links from hop " << static_cast<unsigned>(link.from_ttl) << " on)";
    out << '\n';
  }
  out << BottleneckText(speeds) << '\n';
  return out.str();
}

std::string ReportJson(const path::PathReport& report, const path::LinkSpeedReport& speeds) {
  ordered_json json = ReportJsonObject(report);
  // Every TTL up to the destination, with the hops that the report already
  // named where they are; those it named further out stay after them.
  std::map<unsigned, ordered_json> by_ttl;
  ordered_json others = ordered_json::array();
  for (const ordered_json& hop : json["hops"]) {
    // The type is checked first because get would throw on a null TTL. Comparing with the number
    // of links relies on `links` holding one entry for each TTL from 1 up: with 5 links, a hop at
    // TTL 7 goes to `others`. A second hop with the same TTL replaces the first.
    if (hop["ttl"].is_number() && hop["ttl"].get<unsigned>() <= speeds.links.size())
      by_ttl[hop["ttl"].get<unsigned>()] = hop;
    else
      others.push_back(hop);
  }
  ordered_json hops = ordered_json::array();
  for (const LinkSpeed& link : speeds.links) {
    ordered_json hop;
    // A hop the report knew keeps its own fields, such as its MTU and role; only a hop new to it
    // is built here, with a null MTU.
    if (const auto known = by_ttl.find(link.ttl); known != by_ttl.end()) {
      hop = known->second;
    } else {
      hop["ttl"] = link.ttl;
      hop["address"] =
          link.address ? ordered_json(link.address->ToString()) : ordered_json(nullptr);
      hop["mtu"] = nullptr;
      hop["role"] = link.destination ? "destination" : "router";
    }
    AddLink(hop, link);
    hops.push_back(hop);
  }
  for (const ordered_json& hop : others)
    hops.push_back(hop);
  json["hops"] = hops;
  if (speeds.bottleneck) {
    const path::Bottleneck& b = *speeds.bottleneck;
    ordered_json bottleneck;
    bottleneck["ttl"] = b.ttl;
    bottleneck["address"] = b.address ? ordered_json(b.address->ToString()) : ordered_json(nullptr);
    bottleneck["capacity_bps"] = Bps(b.capacity_bps);
    bottleneck["low_bps"] = Bps(b.low_bps);
    bottleneck["high_bps"] = Bps(b.high_bps);
    // "both" stands for ways that are alike as well as for ways not told apart; `link_ways` on the
    // hops keeps the two cases separate.
    bottleneck["way"] = b.ways == path::LinkWays::kDiffer ? (b.way_out ? "out" : "back") : "both";
    json["bottleneck"] = bottleneck;
  } else {
    json["bottleneck"] = nullptr;
  }
  ordered_json run;
  run["sizes"] = speeds.sizes;
  run["rounds"] = speeds.rounds;
  run["stable"] = speeds.stable;
  run["out_of_time"] = speeds.out_of_time;
  run["probes_sent"] = speeds.probes.size();
  run["answers"] = speeds.answered;
  run["send_stamped"] = speeds.stamped;
  // Microseconds become milliseconds with their fraction kept: 1,500 gives 1.5.
  run["duration_ms"] = static_cast<double>(speeds.duration.count()) / 1000.0;
  json["link_speeds"] = run;
  return JsonText(json);
}

StretchSpeed StretchSpeedOf(const path::LinkSpeedReport& speeds, unsigned from_ttl,
                            unsigned to_ttl) {
  StretchSpeed stretch;
  const LinkSpeed* slowest = nullptr;
  const LinkSpeed* least_bound = nullptr;
  for (const LinkSpeed& link : speeds.links) {
    // A link is known by the hop it arrives at, so the near end is excluded and the far end
    // included: from 2 to 5 takes the links into hops 3, 4 and 5.
    const bool inside = link.ttl > from_ttl && (to_ttl == 0 || link.ttl <= to_ttl);
    if (!inside)
      continue;
    if (link.state == LinkState::kMeasured &&
        (slowest == nullptr || link.capacity_bps < slowest->capacity_bps))
      slowest = &link;
    if (link.state == LinkState::kFasterThan &&
        (least_bound == nullptr || link.faster_than_bps < least_bound->faster_than_bps))
      least_bound = &link;
    // Checked apart from the link's state, so the mark does not depend on which link supplies the
    // label.
    if (speeds.bottleneck && speeds.bottleneck->ttl == link.ttl)
      stretch.bottleneck = true;
  }
  // A measured link wins even over a smaller lower bound, since a bound only says that the link is
  // faster than that.
  if (slowest != nullptr)
    stretch.label = SpeedText(slowest->capacity_bps);
  else if (least_bound != nullptr)
    stretch.label = "> " + SpeedText(least_bound->faster_than_bps);
  else
    stretch.label = "speed ?";
  return stretch;
}

std::string SpeedProgressLine(const path::LinkSpeedReport& speeds) {
  const std::string budget =
      Seconds(std::chrono::duration_cast<std::chrono::microseconds>(speeds.request.budget));
  if (speeds.phase == path::SpeedPhase::kFindingHops)
    return "Link speeds: finding the hops...";
  // `rounds` counts those finished, so the one under way is one more: with none finished the line
  // says round 1.
  std::string line = "Link speeds: " + std::to_string(speeds.links.size()) + " hops, round " +
                     std::to_string(speeds.rounds + 1) + ", " + Seconds(speeds.duration) +
                     " of at most " + budget;
  if (speeds.bottleneck)
    line += ", slowest so far " + SpeedText(speeds.bottleneck->capacity_bps);
  return line;
}

}  // namespace quarnel::pathtext
