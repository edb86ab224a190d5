// How often link speeds tell the truth, over many seeds of modelled paths:
// the range holds the link's rate in at least 9 runs in 10, a "faster than"
// bound holds in at least 99 in 100, and a link slow one way only is said
// to be so. Paths: 1 to 100 Mbit/s into a router or into the destination,
// slow one way only, with other traffic on the slow link, over both
// families.
#include "path/LinkSpeed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "ModelEngine.h"
#include "ModelShapes.h"

namespace quarnel::path {
namespace {

using namespace std::chrono_literals;
using testing::ModelEngine;
using testing::ModelPathShape;

constexpr double kFast = 1e9;
constexpr std::uint32_t kSeeds = 100;

struct Scenario {
  const char* name;
  std::uint8_t slow_ttl;  // of four links; the fourth ends at the destination
  double out_bps;
  double back_bps;
  double load = 0;  // other traffic's share of the slow link, each way
  bool v6 = false;
  // Queueing jitter on every link, at most (mostly far less).
  std::chrono::microseconds jitter{20};
  // The slow link releases what it carried every this often (0: at once).
  std::chrono::microseconds tick{0};
};

ModelPathShape ShapeOf(const Scenario& scenario) {
  ModelPathShape shape =
      testing::WithLinkSpeeds(testing::Routers(3, 1ms), scenario.slow_ttl, scenario.out_bps, kFast);
  for (testing::ModelRouter& router : shape.routers)
    router.jitter = scenario.jitter;
  shape.last_jitter = scenario.jitter;
  auto set = [&](std::optional<double>& back, double& load, std::chrono::microseconds& tick) {
    if (scenario.back_bps != scenario.out_bps)
      back = scenario.back_bps;
    load = scenario.load;
    tick = scenario.tick;
  };
  if (scenario.slow_ttl == 4) {
    set(shape.last_link_bps_back, shape.last_cross_load, shape.last_release_tick);
  } else {
    testing::ModelRouter& slow = shape.routers[scenario.slow_ttl - 1];
    set(slow.link_bps_back, slow.cross_load, slow.release_tick);
  }
  return scenario.v6 ? testing::OverIPv6(std::move(shape)) : shape;
}

bool Holds(const WaySpeed& way, double truth) {
  if (way.state == LinkState::kMeasured)
    return way.low_bps <= truth && truth <= way.high_bps;
  return way.state == LinkState::kFasterThan && way.faster_than_bps <= truth;
}

WaySpeed FigureOf(const LinkSpeed& link) {
  WaySpeed way;
  way.state = link.state;
  way.bps = link.capacity_bps;
  way.low_bps = link.low_bps;
  way.high_bps = link.high_bps;
  way.faster_than_bps = link.faster_than_bps;
  return way;
}

struct Tally {
  int ranges = 0, ranges_held = 0;  // measured figures of the slow link
  int bounds = 0, bounds_held = 0;  // "faster than" of any link or way
  int told_apart = 0;               // runs that said the slow link's ways differ
  int not_a_line = 0;               // runs that said the slow link is not one line
  int runs = 0;

  void Count(const WaySpeed& way, double truth) {
    const bool held = Holds(way, truth);
    if (way.state == LinkState::kMeasured) {
      ++ranges;
      ranges_held += held;
    } else if (way.state == LinkState::kFasterThan) {
      ++bounds;
      bounds_held += held;
    }
  }
};

Tally Measure(const Scenario& scenario) {
  Tally tally;
  const ModelPathShape shape = ShapeOf(scenario);
  for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
    ModelEngine engine(shape, seed);
    LinkSpeedRequest request;
    request.destination = shape.destination;
    request.path_mtu = 1500;
    request.probe_timeout = 1000ms;
    const LinkSpeedReport report = RunLinkSpeeds(engine, request);
    ++tally.runs;
    if (report.links.size() != 4)
      continue;
    for (const LinkSpeed& link : report.links) {
      const bool slow = link.ttl == scenario.slow_ttl;
      const double out = slow ? scenario.out_bps : kFast;
      const double back = slow ? scenario.back_bps : kFast;
      tally.not_a_line += link.not_a_line;
      if (link.ways == LinkWays::kDiffer) {
        tally.told_apart += slow;
        tally.Count(link.out, out);
        tally.Count(link.back, back);
      } else if (out == back || link.ways == LinkWays::kUnchecked) {
        // Both ways together: each way's time per byte, were they alike.
        tally.Count(FigureOf(link), 2 / (1 / out + 1 / back));
      } else {
        // The ways differ and the figure says they are alike: wrong.
        tally.Count(FigureOf(link), -1);
      }
    }
  }
  return tally;
}

class Coverage : public ::testing::TestWithParam<Scenario> {};

TEST_P(Coverage, RangesAndBoundsHoldTheTruth) {
  const Scenario& scenario = GetParam();
  const Tally tally = Measure(scenario);
  std::printf("%-28s ranges %3d/%3d  bounds %3d/%3d  ways told apart %3d/%3d  steps %3d\n",
              scenario.name, tally.ranges_held, tally.ranges, tally.bounds_held, tally.bounds,
              tally.told_apart, tally.runs, tally.not_a_line);
  EXPECT_GE(tally.ranges_held * 10, tally.ranges * 9);
  EXPECT_GE(tally.bounds_held * 100, tally.bounds * 99);
  // A slow link is measured in (nearly) every run, not only bounded.
  EXPECT_GE(tally.ranges * 10, tally.runs * 9);
  const bool told_apart_possible = scenario.slow_ttl != 4;
  if (scenario.out_bps != scenario.back_bps && told_apart_possible) {
    EXPECT_GE(tally.told_apart * 10, tally.runs * 9);
  }
  if (scenario.out_bps == scenario.back_bps) {
    EXPECT_LE(tally.told_apart * 100, tally.runs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    LinkSpeed, Coverage,
    ::testing::Values(Scenario{"1 Mbit/s into a router", 2, 1e6, 1e6},
                      Scenario{"2 Mbit/s into a router", 2, 2e6, 2e6},
                      Scenario{"5 Mbit/s into a router", 2, 5e6, 5e6},
                      Scenario{"10 Mbit/s into a router", 2, 10e6, 10e6},
                      Scenario{"20 Mbit/s into a router", 2, 20e6, 20e6},
                      Scenario{"50 Mbit/s into a router", 2, 50e6, 50e6},
                      Scenario{"100 Mbit/s into a router", 2, 100e6, 100e6},
                      Scenario{"1 Mbit/s into the host", 4, 1e6, 1e6},
                      Scenario{"10 Mbit/s into the host", 4, 10e6, 10e6},
                      Scenario{"100 Mbit/s into the host", 4, 100e6, 100e6},
                      Scenario{"10 Mbit/s, IPv6", 2, 10e6, 10e6, 0, true},
                      Scenario{"2 out, 1000 back", 2, 2e6, 1e9},
                      Scenario{"1000 out, 5 back", 3, 1e9, 5e6},
                      Scenario{"20 out, 1000 back", 2, 20e6, 1e9},
                      Scenario{"2 out, 1000 back, IPv6", 2, 2e6, 1e9, 0, true},
                      Scenario{"2 out, 1000 back, host", 4, 2e6, 1e9},
                      Scenario{"10 Mbit/s, 30% busy", 2, 10e6, 10e6, 0.3},
                      Scenario{"10 Mbit/s, 60% busy", 2, 10e6, 10e6, 0.6},
                      Scenario{"50 Mbit/s, 50% busy, host", 4, 50e6, 50e6, 0.5},
                      Scenario{"2 out 1000 back, 40% busy", 2, 2e6, 1e9, 0.4},
                      Scenario{"10 Mbit/s, 1 ms jitter", 2, 10e6, 10e6, 0, false, 1000us},
                      Scenario{"2 Mbit/s, 1 ms jitter, host", 4, 2e6, 2e6, 0, false, 1000us},
                      Scenario{"2 Mbit/s in 1 ms steps", 2, 2e6, 2e6, 0, false, 20us, 1000us},
                      Scenario{"4 Mbit/s in 1 ms steps", 2, 4e6, 4e6, 0, false, 20us, 1000us},
                      Scenario{"4 Mbit/s in 1 ms steps, host", 4, 4e6, 4e6, 0, false, 20us,
                               1000us}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

}  // namespace
}  // namespace quarnel::path
