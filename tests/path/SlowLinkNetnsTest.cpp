// quarnel-cli path over the real engine on a path with a slow link that
// tests/netns/with-shaped-path.sh makes (its forwarder holds each frame for
// exactly its bytes): a large echo's answer takes many times a small one's
// round trip, and many times more behind the others of the first sweep.
// None of them is called lost, and the run takes no longer than tracepath's
// one size at a time, as root (raw sockets) and as an ordinary user (ping
// sockets), over IPv4 and IPv6.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TestPath.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using test_path::Variable;
using Json = nlohmann::json;

enum class As { kRoot, kUser };

struct Timed {
  Finished finished;
  std::chrono::microseconds took{0};
};

Timed RunTimed(const std::vector<std::string>& argv) {
  const auto start = std::chrono::steady_clock::now();
  Finished finished = RunToEnd(argv);
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  return {std::move(finished), took};
}

class SlowLink : public ::testing::TestWithParam<As> {
 protected:
  void SetUp() override {
    if (Variable("QUARNEL_SERVER").empty())
      GTEST_SKIP() << "run through tests/netns/with-shaped-path.sh";
  }

  void Check(const std::string& host) {
    // The fastest of a few runs of each, one after the other, so that a
    // busy moment of the machine weighs on neither alone; a pause between
    // them lets the link's queue drain (the sizes that a run no longer
    // needed are still crossing it when it ends).
    constexpr int kRuns = 3;
    std::chrono::microseconds ours = std::chrono::hours(1), peer = std::chrono::hours(1);
    for (int run = 0; run < kRuns; ++run) {
      SCOPED_TRACE("run " + std::to_string(run + 1));
      std::vector<std::string> argv;
      if (GetParam() == As::kUser)
        argv = AsNobody();
      for (const char* arg : {QUARNEL_CLI_BINARY, "path", "--json"})
        argv.push_back(arg);
      argv.push_back(host);
      const Timed path = RunTimed(argv);
      ASSERT_EQ(path.finished.status, 0) << path.finished.err;
      const Json report = Json::parse(path.finished.OutText(), nullptr, false);
      ASSERT_TRUE(report.is_object()) << path.finished.OutText();
      EXPECT_EQ(report["verdict"], "path-mtu");
      EXPECT_EQ(report["mtu"], 1500);
      // Nothing is lost on this path: no probe may be counted so.
      EXPECT_EQ(report["probes_lost"], 0);
      for (const Json& probe : report["probes"])
        EXPECT_NE(probe["outcome"], "timeout") << probe.dump();
      ours = std::min(ours, path.took);
      std::this_thread::sleep_for(300ms);

      const Timed trace = RunTimed({"/usr/bin/tracepath", "-n", host});
      ASSERT_EQ(trace.finished.status, 0) << trace.finished.err;
      peer = std::min(peer, trace.took);
      std::this_thread::sleep_for(300ms);
    }
    RecordProperty("path_us", std::to_string(ours.count()));
    RecordProperty("tracepath_us", std::to_string(peer.count()));
#if !defined(__SANITIZE_ADDRESS__)
    // (A sanitized binary takes tens of milliseconds more just to start:
    // its time would measure the sanitizer, not the waits.)
    EXPECT_LE(ours.count(), 1.5 * static_cast<double>(peer.count()))
        << "quarnel-cli path " << ours.count() << " us, tracepath " << peer.count() << " us";
#endif
  }
};

TEST_P(SlowLink, OverIpv4) {
  Check(Variable("QUARNEL_SERVER"));
}

TEST_P(SlowLink, OverIpv6) {
  Check(Variable("QUARNEL_SERVER6"));
}

INSTANTIATE_TEST_SUITE_P(Waits, SlowLink, ::testing::Values(As::kRoot, As::kUser),
                         [](const auto& info) {
                           return info.param == As::kRoot ? "Root" : "PingSocket";
                         });

}  // namespace
}  // namespace quarnel::testing
