// quarnel-cli path --speed over the real engine, on chains of links that
// tests/netns/with-shaped-path.sh shapes (with its forwarder, which
// serializes each frame exactly, each way at its own speed, or with
// wirefilter's steps): the slow links found within their speed, a link slow
// one way only said to be so, the bottleneck named, plain veth links only
// ever "faster than".
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestPath.h"

namespace quarnel::testing {
namespace {

using test_path::Variable;
using Json = nlohmann::json;

enum class As { kRoot, kUser };

struct SpeedRun {
  int status = -1;
  Json json;
  std::string err;
};

SpeedRun Speed(const std::string& host, As as) {
  std::vector<std::string> argv;
  if (as == As::kUser)
    argv = AsNobody();
  // Bounded well inside the test's own time.
  for (const char* arg : {QUARNEL_CLI_BINARY, "path", "--json", "--speed", "--speed-time", "12"})
    argv.push_back(arg);
  argv.push_back(host);
  const Finished finished = RunToEnd(argv);
  SpeedRun run;
  run.status = finished.status;
  run.err = finished.err;
  run.json = Json::parse(finished.OutText(), nullptr, false);
  return run;
}

// A shaped link of this path: its speed each way (0: not shaped that way),
// and whether wirefilter carries it in steps.
struct Shaped {
  double out = 0, back = 0;
  bool stepped = false;
  // The slower way's speed: what the link's figure is.
  double Slower() const { return out == 0 ? back : back == 0 ? out : std::min(out, back); }
};

// The shaped links of this path by K, from "K:BPS" and "K:OUT/BACK" pairs.
std::map<int, Shaped> ShapedLinks() {
  std::map<int, Shaped> shaped;
  std::istringstream pairs(Variable("QUARNEL_SHAPED"));
  std::string pair;
  while (pairs >> pair) {
    const int k = std::stoi(pair.substr(0, pair.find(':')));
    const std::string speeds = pair.substr(pair.find(':') + 1);
    Shaped& link = shaped[k];
    link.out = std::stod(speeds.substr(0, speeds.find('/')));
    link.back = speeds.find('/') == std::string::npos
                    ? link.out
                    : std::stod(speeds.substr(speeds.find('/') + 1));
  }
  std::istringstream stepped(Variable("QUARNEL_STEPPED"));
  int k = 0;
  while (stepped >> k)
    shaped[k].stepped = true;
  return shaped;
}

void ExpectWithin(const Json& bps, double speed) {
  ASSERT_TRUE(bps.is_number());
  EXPECT_NEAR(bps.get<double>(), speed, 0.15 * speed);
}

class ShapedPath : public ::testing::TestWithParam<As> {
 protected:
  void SetUp() override {
    if (Variable("QUARNEL_LINKS").empty())
      GTEST_SKIP() << "run through tests/netns/with-shaped-path.sh";
  }

  // Each hop up to the server. A link that serializes exactly is measured
  // within 15% of its speed; where it is slow one way only (and ends at a
  // router) the figure says so and gives each way. One that wirefilter
  // carries in steps is only ever given a range or bound that reaches its
  // speed. A plain veth link is never a figure, and never bounded below the
  // slowest link's speed. The bottleneck is the slowest shaped link.
  void Check(const std::string& host, bool v6) {
    const SpeedRun run = Speed(host, GetParam());
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.json.is_discarded()) << run.err;
    const int links = std::stoi(Variable("QUARNEL_LINKS"));
    const Json& hops = run.json["hops"];
    ASSERT_EQ(hops.size(), static_cast<std::size_t>(links)) << run.json.dump(2);
    const std::map<int, Shaped> shaped = ShapedLinks();
    double slowest = 0;
    int slowest_ttl = 0;
    for (const auto& [ttl, link] : shaped) {
      if (slowest == 0 || link.Slower() < slowest) {
        slowest = link.Slower();
        slowest_ttl = ttl;
      }
    }
    for (int ttl = 1; ttl <= links; ++ttl) {
      const Json& hop = hops[ttl - 1];
      SCOPED_TRACE("hop " + std::to_string(ttl) + ": " + hop.dump());
      EXPECT_EQ(hop["ttl"], ttl);
      const std::string address =
          (v6 ? "fd61:" : "10.61.") + std::to_string(ttl) + (v6 ? "::2" : ".2");
      EXPECT_EQ(hop["address"], address);
      const auto found = shaped.find(ttl);
      if (found == shaped.end()) {
        // A plain veth link: never a figure, never a bound below the slowest
        // (past wirefilter's steps, whose scatter blurs the hops beyond,
        // only some bound).
        EXPECT_TRUE(hop["link_capacity_bps"].is_null());
        const bool past_steps = std::any_of(shaped.begin(), shaped.end(), [&](const auto& link) {
          return link.second.stepped && link.first < ttl;
        });
        EXPECT_GE(hop["link_faster_than_bps"].get<double>(), shaped.empty() ? 100e6
                                                             : past_steps   ? 0
                                                                            : 1.5 * slowest);
        continue;
      }
      const Shaped& link = found->second;
      if (link.stepped) {
        // wirefilter carries a millisecond's worth of bytes at a time: above
        // a few Mbit/s that is most of a large probe, and the round trips
        // may only bound the link from below. A figure's range must then
        // still reach the link's speed.
        if (hop["link_capacity_bps"].is_number()) {
          EXPECT_LE(hop["link_capacity_low_bps"].get<double>(), 1.15 * link.out);
          EXPECT_GE(hop["link_capacity_high_bps"].get<double>(), 0.85 * link.out);
        } else {
          EXPECT_LE(hop["link_faster_than_bps"].get<double>(), 1.15 * link.out);
        }
        continue;
      }
      ExpectWithin(hop["link_capacity_bps"], link.Slower());
      if (ttl == links) {
        // The destination's replies are as large as the echoes: its link is
        // timed both ways together.
        EXPECT_EQ(hop["link_ways"], "unchecked");
      } else if (link.out == link.back) {
        EXPECT_EQ(hop["link_ways"], "alike");
      } else {
        ASSERT_EQ(hop["link_ways"], "differ");
        for (const auto& [way, speed] :
             {std::pair{"link_out", link.out}, {"link_back", link.back}}) {
          const Json& figure = hop[way];
          if (speed == 0) {
            EXPECT_GE(figure["faster_than_bps"].get<double>(), 1.5 * slowest) << way;
          } else if (speed == link.Slower()) {
            ExpectWithin(figure["capacity_bps"], speed);
          }
        }
      }
    }
    // A link that wirefilter carries in steps may rightly come back as a
    // bound alone (see above): where it is the slowest and has no figure,
    // no link can be named the bottleneck, and none other may be.
    const bool slowest_bound_only = !shaped.empty() && shaped.at(slowest_ttl).stepped &&
                                    !hops[slowest_ttl - 1]["link_capacity_bps"].is_number();
    if (shaped.empty() || slowest_bound_only) {
      EXPECT_TRUE(run.json["bottleneck"].is_null()) << run.json["bottleneck"].dump();
    } else {
      ASSERT_TRUE(run.json["bottleneck"].is_object()) << run.json.dump(2);
      EXPECT_EQ(run.json["bottleneck"]["ttl"], slowest_ttl);
    }
    EXPECT_LT(run.json["link_speeds"]["duration_ms"].get<double>(), 12500);
    // The kernel stamped the sends: veth and tap devices do.
    EXPECT_EQ(run.json["link_speeds"]["send_stamped"], run.json["link_speeds"]["answers"]);
  }
};

TEST_P(ShapedPath, OverIpv4) {
  Check(Variable("QUARNEL_SERVER"), false);
}

TEST_P(ShapedPath, OverIpv6) {
  Check(Variable("QUARNEL_SERVER6"), true);
}

INSTANTIATE_TEST_SUITE_P(Speeds, ShapedPath, ::testing::Values(As::kRoot, As::kUser),
                         [](const auto& info) {
                           return info.param == As::kRoot ? "Root" : "PingSocket";
                         });

}  // namespace
}  // namespace quarnel::testing
