// The diagnosis over modelled paths with a slow link: a large probe's
// answer takes its bytes' time on that link, and the first sweep's probes
// queue there one behind the other. None of them may be called lost on its
// way, nor the small echoes queued behind them, and the run then needs no
// retries, no back-off, no search one size at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ModelEngine.h"
#include "ModelShapes.h"
#include "path/PathDiagnosis.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using path::DiagnosisRequest;
using path::PathReport;
using path::ProbeRecord;

struct SlowCase {
  std::string name;
  ModelPathShape shape;
  std::uint32_t mtu;
  std::optional<ProbeProtocol> protocol;
};

// Three routers 100 us apart, the link into hop `ttl` (4: the destination's)
// carrying `bps`.
ModelPathShape SlowInto(std::uint8_t ttl, double bps) {
  return WithLinkSpeeds(Routers(3, std::chrono::milliseconds(0)), ttl, bps);
}

std::vector<SlowCase> Cases() {
  std::vector<SlowCase> cases;
  cases.push_back({"2 Mbit/s into hop 3 of 4", SlowInto(3, 2e6), 1500, std::nullopt});
  cases.push_back({"4 Mbit/s into hop 3 of 4", SlowInto(3, 4e6), 1500, std::nullopt});
  cases.push_back({"2 Mbit/s, IPv6", OverIPv6(SlowInto(3, 2e6)), 1500, std::nullopt});
  cases.push_back({"2 Mbit/s the destination's link", SlowInto(4, 2e6), 1500, std::nullopt});
  {
    // The sizes above 1400 cross the slow link before the router that
    // refuses them: their bytes hold the queue for those behind them.
    ModelPathShape narrow = SlowInto(2, 2e6);
    narrow.routers[2].mtu_out = 1400;
    cases.push_back({"2 Mbit/s before a narrowing to 1400", narrow, 1400, std::nullopt});
  }
  {
    // Slow on the way back alone: the echo replies queue, the requests not.
    ModelPathShape back = SlowInto(3, 1e9);
    back.routers[2].link_bps_back = 2e6;
    cases.push_back({"2 Mbit/s on the way back only", back, 1500, std::nullopt});
  }
  cases.push_back({"2 Mbit/s, UDP", SlowInto(3, 2e6), 1500, ProbeProtocol::kUdp});
  return cases;
}

TEST(SlowLinkDiagnosis, NoProbeIsCalledLostWhileItsAnswerIsOnItsWay) {
  for (const SlowCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    ModelEngine engine(c.shape);
    DiagnosisRequest request;
    request.host = "slow.example.net";
    request.address = c.shape.destination;
    request.protocol = c.protocol;
    request.order_seed = 1;
    const PathReport report = path::RunDiagnosis(engine, request);
    EXPECT_EQ(report.verdict.mtu, c.mtu);
    EXPECT_TRUE(report.verdict.confirmed);
    EXPECT_EQ(report.probes_lost, 0u);
    for (const ProbeRecord& probe : report.probes)
      EXPECT_FALSE(probe.finished && probe.sent && probe.outcome == EchoOutcomeKind::kTimeout)
          << "a " << probe.packet_size << "-byte probe sent at " << probe.sent_at.count()
          << " us, called lost";
    // A 1500-byte echo's answer takes 12 ms on the slowest of these links;
    // the first sweep's twenty large probes queue for about 120 ms more.
    // Retries after a back-off would take a quarter second at least.
    EXPECT_LT(report.duration, 200ms) << report.duration.count();
  }
}

TEST(SlowLinkDiagnosis, AnAnswerAfterTheProbeWasGivenUpOnIsNoLossAndLengthensTheWaits) {
  // A black hole at 1400 takes a few rounds of tries. After the first, the
  // link into hop 3 slows to 2 Mbit/s (a busy radio link): the waits fitted
  // to the fast path are too short for the large echoes' answers, which
  // come after they were given up on.
  ModelPathShape fast = WithLinkSpeeds(Routers(3, std::chrono::milliseconds(0)), 3, 1e9);
  fast.routers[2].mtu_out = 1400;
  fast.routers[2].reports_too_big = false;
  ModelPathShape slow = fast;
  slow.routers[2].link_bps = 2e6;
  ModelEngine engine(fast);
  engine.ChangeShapeAfter(50, slow);
  DiagnosisRequest request;
  request.host = "slowing.example.net";
  request.address = fast.destination;
  request.order_seed = 1;
  const PathReport report = path::RunDiagnosis(engine, request);
  EXPECT_EQ(report.verdict.mtu, 1400u);
  std::size_t late = 0, timeouts = 0;
  for (const ProbeRecord& probe : report.probes) {
    if (!probe.finished || !probe.sent || probe.outcome != EchoOutcomeKind::kTimeout)
      continue;
    ++timeouts;
    if (probe.late_answer.count() > 0) {
      ++late;
      // Its answer came after the wait it was given.
      EXPECT_LE(probe.packet_size, 1400u);
    }
  }
  EXPECT_GT(late, 0u);
  // Once the first late answer is in, the waits allow for the slow link:
  // no echo that the path carries is given up on again.
  std::chrono::microseconds learnt = std::chrono::hours(1);
  for (const ProbeRecord& probe : report.probes) {
    if (probe.late_answer.count() > 0)
      learnt = std::min(learnt, probe.sent_at + probe.late_answer);
  }
  for (const ProbeRecord& probe : report.probes) {
    if (probe.sent_at > learnt && probe.packet_size <= 1400) {
      EXPECT_FALSE(probe.finished && probe.outcome == EchoOutcomeKind::kTimeout)
          << "a " << probe.packet_size << "-byte echo sent at " << probe.sent_at.count() << " us";
    }
  }
  // Only the echoes that the black hole swallowed count as lost.
  EXPECT_EQ(report.probes_lost, timeouts - late);
  std::size_t swallowed = 0;
  for (const ProbeRecord& probe : report.probes)
    swallowed +=
        probe.sent && probe.packet_size > 1400 && probe.outcome == EchoOutcomeKind::kTimeout;
  EXPECT_EQ(report.probes_lost, swallowed);
}

}  // namespace
}  // namespace quarnel::testing
