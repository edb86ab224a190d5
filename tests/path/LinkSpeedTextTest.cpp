// How link speeds read: units, ranges, the bottleneck line, and what the
// path picture writes on a stretch of several links.
#include "pathtext/LinkSpeedText.h"

#include <gtest/gtest.h>

#include "ModelEngine.h"

namespace quarnel::pathtext {
namespace {

using path::LinkSpeed;
using path::LinkState;

// Builds the link into one hop: from_ttl is the hop before it, so Measured(3, ...) runs from hop 2
// to hop 3. ways, out and back keep their defaults, and a test sets them where the wording depends
// on them.
LinkSpeed Measured(std::uint8_t ttl, double bps, double low, double high) {
  LinkSpeed link;
  link.ttl = ttl;
  link.from_ttl = static_cast<std::uint8_t>(ttl - 1);
  link.state = LinkState::kMeasured;
  link.capacity_bps = bps;
  link.low_bps = low;
  link.high_bps = high;
  return link;
}

// A bounded link has its figure in faster_than_bps alone; capacity_bps and the range keep their
// defaults, since only a lower limit is known.
LinkSpeed Bounded(std::uint8_t ttl, double bps) {
  LinkSpeed link;
  link.ttl = ttl;
  link.from_ttl = static_cast<std::uint8_t>(ttl - 1);
  link.state = LinkState::kFasterThan;
  link.faster_than_bps = bps;
  return link;
}

TEST(LinkSpeedText, SaysEachSpeedInItsUnit) {
  struct Case {
    double bps;
    const char* text;
  };
  // Three digits are kept, so the decimals shrink as the figure grows: 1.93, 10.2, 850. The choice
  // of unit has to allow for rounding: 999.7e3 would round to 1000 kbit/s, so it reads 1.00
  // Mbit/s.
  const Case cases[] = {
      {56e3, "56.0 kbit/s"},
      {999e3, "999 kbit/s"},
      {1e6, "1.00 Mbit/s"},
      {1.934e6, "1.93 Mbit/s"},
      {10.2e6, "10.2 Mbit/s"},
      {850e6, "850 Mbit/s"},
      {1.06e9, "1.06 Gbit/s"},
      {40e9, "40.0 Gbit/s"},
      // Rounding up to the next digit or unit takes the fewer decimals.
      {9.9996e6, "10.0 Mbit/s"},
      {99.97e6, "100 Mbit/s"},
      {999.7e3, "1.00 Mbit/s"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SpeedText(c.bps), c.text) << c.bps;
  // The range is in the unit of the figure before it and does not repeat it.
  EXPECT_EQ(LinkText(Measured(3, 1.93e6, 1.71e6, 2.21e6)), "1.93 Mbit/s (1.71-2.21)");
  EXPECT_EQ(LinkText(Bounded(1, 850e6)), "faster than 850 Mbit/s");
  LinkSpeed silent;
  silent.state = LinkState::kNotMeasured;
  EXPECT_EQ(LinkText(silent), "not measured");
}

TEST(LinkSpeedText, SaysEachWayWhereTheyDifferAndWhatAFigureCouldNotCheck) {
  LinkSpeed link = Measured(3, 2e6, 1.99e6, 2.01e6);
  link.ways = path::LinkWays::kDiffer;
  // A measured way fills speed, low and high and leaves the last field 0; a bounded way, as in
  // back below, has its figure in that last field alone.
  link.out = path::WaySpeed{LinkState::kMeasured, 2e6, 1.99e6, 2.01e6, 0};
  link.back = path::WaySpeed{LinkState::kFasterThan, 0, 0, 0, 464e6};
  EXPECT_EQ(LinkText(link), "out 2.00 Mbit/s (1.99-2.01), back faster than 464 Mbit/s");
  EXPECT_EQ(LinkNotes(link), "");
  // out and back still hold different speeds here, but ways decides: kAlike gives the link's
  // single figure.
  link.ways = path::LinkWays::kAlike;
  EXPECT_EQ(LinkText(link), "2.00 Mbit/s (1.99-2.01)");
  EXPECT_EQ(LinkNotes(link), "");
  link.ways = path::LinkWays::kUnchecked;
  EXPECT_EQ(LinkNotes(link), "  (both ways together)");
  // Both notes can apply at once; they come in this order, each led by two spaces.
  link.not_a_line = true;
  EXPECT_EQ(LinkNotes(link), "  (both ways together)  (round trips off their line: range widened)");
  // A bound too is of both ways together where they were not told apart.
  EXPECT_EQ(LinkNotes(Bounded(2, 100e6)), "  (both ways together)");
  // With no figure there is nothing to qualify, so not_a_line adds no note.
  LinkSpeed silent;
  silent.state = LinkState::kNotMeasured;
  silent.not_a_line = true;
  EXPECT_EQ(LinkNotes(silent), "");

  path::LinkSpeedReport speeds;
  speeds.links = {link};
  speeds.bottleneck = path::Bottleneck{3, testing::V4(3), 2e6, 1.99e6, 2.01e6};
  // The bottleneck has its own ways, apart from the link's, which is still kUnchecked here; the
  // sentence follows the bottleneck's.
  speeds.bottleneck->ways = path::LinkWays::kDiffer;
  speeds.bottleneck->way_out = false;
  EXPECT_EQ(BottleneckText(speeds),
            "Bottleneck: the link into hop 3 (10.0.0.3), 2.00 Mbit/s (1.99-2.01 Mbit/s) on the "
            "way back.");
  // way_out is still false but no longer shows: a direction is named only where the ways differ.
  speeds.bottleneck->ways = path::LinkWays::kUnchecked;
  EXPECT_EQ(BottleneckText(speeds),
            "Bottleneck: the link into hop 3 (10.0.0.3), 2.00 Mbit/s (1.99-2.01 Mbit/s), both "
            "ways together.");
}

TEST(LinkSpeedText, TheTableNamesEveryHopAndTheBottleneck) {
  path::LinkSpeedReport speeds;
  speeds.sizes = {64, 1500};
  speeds.rounds = 4;
  speeds.duration = std::chrono::milliseconds(2500);
  speeds.links = {Bounded(1, 1.06e9), Measured(2, 1.93e6, 1.71e6, 2.21e6), LinkSpeed{}};
  // The first two links are set to kAlike so that no "(both ways together)" note joins their rows.
  // The first keeps its empty address, which the table shows as "*".
  speeds.links[0].ways = path::LinkWays::kAlike;
  speeds.links[1].address = testing::V4(2);
  speeds.links[2].ttl = 3;
  speeds.links[2].state = LinkState::kNotMeasured;
  speeds.links[1].ways = path::LinkWays::kAlike;
  speeds.bottleneck = path::Bottleneck{2, testing::V4(2), 1.93e6, 1.71e6, 2.21e6};
  speeds.bottleneck->ways = path::LinkWays::kAlike;
  EXPECT_EQ(LinkSpeedText(speeds),
            "Link speeds (2 sizes of 64 to 1500 bytes, 4 rounds, 2.5 s):\n"
            "  hop  address                  link into it\n"
            "    1  *                        faster than 1.06 Gbit/s\n"
            "    2  10.0.0.2                 1.93 Mbit/s (1.71-2.21)\n"
            "    3  *                        not measured\n"
            "Bottleneck: the link into hop 2 (10.0.0.2), 1.93 Mbit/s (1.71-2.21 Mbit/s).\n");
  // Without a bottleneck the text still has its line and says that none was found.
  speeds.bottleneck.reset();
  EXPECT_NE(LinkSpeedText(speeds).find("Bottleneck: not found"), std::string::npos);
}

TEST(LinkSpeedText, AStretchShowsItsSlowestLinkAndWhetherItHoldsTheBottleneck) {
  path::LinkSpeedReport speeds;
  speeds.links = {Bounded(1, 900e6), Measured(2, 2e6, 1.8e6, 2.2e6), Bounded(3, 20e6),
                  Measured(4, 9e6, 8e6, 10e6)};
  speeds.bottleneck = path::Bottleneck{2, std::nullopt, 2e6, 1.8e6, 2.2e6};
  struct Case {
    unsigned from, to;
    const char* label;
    bool bottleneck;
  };
  // A stretch takes the links after hop from up to and including hop to, and to 0 runs to the end.
  // So {2, 0} holds links 3 and 4: 9 Mbit/s is below the 20 Mbit/s bound and gives the label,
  // while the bottleneck at hop 2 stays outside.
  const Case cases[] = {
      {0, 1, "> 900 Mbit/s", false},  // one link, only bounded
      {0, 3, "2.00 Mbit/s", true},    // the slowest of three, the bottleneck among them
      {2, 0, "9.00 Mbit/s", false},   // to the destination
      {4, 0, "speed ?", false},       // past the last hop measured
  };
  for (const Case& c : cases) {
    const StretchSpeed stretch = StretchSpeedOf(speeds, c.from, c.to);
    EXPECT_EQ(stretch.label, c.label) << c.from << "-" << c.to;
    EXPECT_EQ(stretch.bottleneck, c.bottleneck) << c.from << "-" << c.to;
  }
}

}  // namespace
}  // namespace quarnel::pathtext
