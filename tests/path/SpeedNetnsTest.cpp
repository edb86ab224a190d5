// quarnel-cli path --speed over the real engine, on chains of links that
// tests/netns/with-shaped-path.sh shapes with wirefilter: the slow links
// found within their speed, the bottleneck named, plain veth links only
// ever "faster than".
#include <gtest/gtest.h>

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

// The shaped links of this path, as "K:BPS" pairs.
std::map<int, double> Shaped() {
  std::map<int, double> shaped;
  std::istringstream pairs(Variable("QUARNEL_SHAPED"));
  std::string pair;
  while (pairs >> pair)
    shaped[std::stoi(pair.substr(0, pair.find(':')))] = std::stod(pair.substr(pair.find(':') + 1));
  return shaped;
}

class ShapedPath : public ::testing::TestWithParam<As> {
 protected:
  void SetUp() override {
    if (Variable("QUARNEL_LINKS").empty())
      GTEST_SKIP() << "run through tests/netns/with-shaped-path.sh";
  }

  // Each hop up to the server, the slow links within 15% of their speed (or
  // only bounded below, never above their speed), every other link faster
  // than the slowest tenfold... or at least never slower than it, and the
  // bottleneck the slowest shaped link.
  void Check(const std::string& host, bool v6) {
    const SpeedRun run = Speed(host, GetParam());
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(run.json.is_discarded()) << run.err;
    const int links = std::stoi(Variable("QUARNEL_LINKS"));
    const Json& hops = run.json["hops"];
    ASSERT_EQ(hops.size(), static_cast<std::size_t>(links)) << run.json.dump(2);
    const std::map<int, double> shaped = Shaped();
    double slowest = 0;
    int slowest_ttl = 0;
    for (const auto& [ttl, bps] : shaped) {
      if (slowest == 0 || bps < slowest) {
        slowest = bps;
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
      const auto speed = shaped.find(ttl);
      if (speed != shaped.end() && speed->second == slowest) {
        ASSERT_TRUE(hop["link_capacity_bps"].is_number());
        EXPECT_NEAR(hop["link_capacity_bps"].get<double>(), slowest, 0.15 * slowest);
      } else if (speed != shaped.end()) {
        // wirefilter carries a millisecond's worth of bytes at a time: above
        // a few Mbit/s that is most of a large probe, and the round trips
        // may only bound the link from below.
        // A figure's range must then still reach the link's speed.
        if (hop["link_capacity_bps"].is_number()) {
          EXPECT_LE(hop["link_capacity_low_bps"].get<double>(), 1.15 * speed->second);
          EXPECT_GE(hop["link_capacity_high_bps"].get<double>(), 0.85 * speed->second);
        } else {
          EXPECT_LE(hop["link_faster_than_bps"].get<double>(), 1.15 * speed->second);
        }
      } else {
        // A plain veth link: never a figure, never a bound below the slowest.
        EXPECT_TRUE(hop["link_capacity_bps"].is_null());
        EXPECT_GE(hop["link_faster_than_bps"].get<double>(),
                  shaped.empty() ? 100e6 : 1.5 * slowest);
      }
    }
    if (shaped.empty()) {
      EXPECT_TRUE(run.json["bottleneck"].is_null());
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
