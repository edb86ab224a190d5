// Link speeds over modelled paths with slow links, propagation delay,
// queueing jitter and loss.
#include "path/LinkSpeed.h"
#include "path/LinkSpeedFit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ModelEngine.h"
#include "ModelShapes.h"

namespace quarnel::path {
namespace {

using namespace std::chrono_literals;
using testing::ModelEngine;
using testing::ModelPathShape;
using testing::V4;
using testing::V6;

constexpr double kFast = 10e9;

// `count` routers then the destination, 1 ms a link, every link 10 Gbit/s
// with a little jitter unless a test slows one down.
ModelPathShape FastPath(std::uint8_t count, bool v6 = false) {
  ModelPathShape shape = testing::Routers(count, 1ms);
  for (std::size_t i = 0; i < shape.routers.size(); ++i) {
    shape.routers[i].link_bps = kFast;
    shape.routers[i].jitter = 50us;
  }
  shape.last_link_bps = kFast;
  shape.last_jitter = 50us;
  return v6 ? testing::OverIPv6(std::move(shape)) : shape;
}

// Link `ttl` (the one arriving at hop `ttl`) carries `bps`.
void SlowLink(ModelPathShape& shape, std::uint8_t ttl, double bps,
              std::chrono::microseconds jitter) {
  if (ttl == shape.routers.size() + 1) {
    shape.last_link_bps = bps;
    shape.last_jitter = jitter;
  } else {
    shape.routers[ttl - 1].link_bps = bps;
    shape.routers[ttl - 1].jitter = jitter;
  }
}

LinkSpeedRequest RequestFor(const ModelPathShape& shape, std::uint32_t mtu) {
  LinkSpeedRequest request;
  request.destination = shape.destination;
  request.path_mtu = mtu;
  request.probe_timeout = 1000ms;
  return request;
}

LinkSpeedReport Measure(const ModelPathShape& shape, std::uint32_t mtu = 1500,
                        std::uint32_t seed = 1) {
  ModelEngine engine(shape, seed);
  return RunLinkSpeeds(engine, RequestFor(shape, mtu));
}

void ExpectWithin(const LinkSpeed& link, double bps) {
  ASSERT_EQ(link.state, LinkState::kMeasured) << "link " << int(link.ttl);
  EXPECT_LE(link.low_bps, bps) << "link " << int(link.ttl);
  EXPECT_GE(link.high_bps, bps) << "link " << int(link.ttl);
  EXPECT_NEAR(link.capacity_bps, bps, 0.1 * bps) << "link " << int(link.ttl);
}

// A lower bound that holds, and that says at least `at_least`: past a slow
// link its jitter blurs the slopes, and the bound is lower.
void ExpectFast(const LinkSpeed& link, double at_least = 100e6) {
  EXPECT_EQ(link.state, LinkState::kFasterThan) << "link " << int(link.ttl);
  EXPECT_GE(link.faster_than_bps, at_least) << "link " << int(link.ttl);
  EXPECT_LE(link.faster_than_bps, kFast) << "link " << int(link.ttl);
}

// Links 1 to `count`, each of whose hops answered.
std::vector<LinkSpeed> AnsweredLinks(std::uint8_t count) {
  std::vector<LinkSpeed> links(count);
  for (std::uint8_t i = 0; i < count; ++i) {
    links[i].ttl = i + 1;
    links[i].answers = 16;
  }
  return links;
}

TEST(LinkSpeedFit, CountsWhatTheAnswersCarryBack) {
  struct Case {
    AddressFamily family;
    std::uint32_t size;
    bool destination;
    std::uint32_t answer;
  };
  const Case cases[] = {
      {AddressFamily::kIPv4, 100, false, 128},  // a short probe is quoted whole
      {AddressFamily::kIPv4, 548, false, 576},
      {AddressFamily::kIPv4, 1500, false, 576},  // then the quote stops growing
      {AddressFamily::kIPv6, 1000, false, 1048},
      {AddressFamily::kIPv6, 1500, false, 1280},
      {AddressFamily::kIPv4, 1500, true, 1500},  // the echo reply is as large as the request
      {AddressFamily::kIPv6, 9000, true, 9000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnswerSize(c.family, c.size, c.destination), c.answer) << c.size;
    EXPECT_EQ(CrossingBytes(c.family, c.size, c.destination), c.size + c.answer) << c.size;
  }
}

TEST(LinkSpeedFit, ASlopeNoBetterThanTheClockGivesOnlyALowerBound) {
  // Three hops: 8 µs per byte more at the second (1 Mbit/s), nothing more at
  // the third, and a first one faster than a microsecond can tell.
  std::vector<HopFit> fits(3);
  for (HopFit& fit : fits) {
    fit.valid = true;
    fit.span_bytes = 2000;
    fit.sum_sigma = 2e-9;
  }
  fits[0].sum = 2e-10;
  fits[1].sum = 16e-6;
  fits[2].sum = 16e-6;
  std::vector<LinkSpeed> links = AnsweredLinks(3);
  ResolveLinks(fits, links);
  EXPECT_EQ(links[0].state, LinkState::kFasterThan);
  EXPECT_EQ(links[1].state, LinkState::kMeasured);
  EXPECT_NEAR(links[1].capacity_bps, 1e6, 1e3);
  EXPECT_EQ(links[2].state, LinkState::kFasterThan);
  const std::optional<Bottleneck> slowest = FindBottleneck(links);
  ASSERT_TRUE(slowest);
  EXPECT_EQ(slowest->ttl, 2);
}

// Minima of a router's answers to the 16 sizes of a 1500-byte path: `out`
// and `back` seconds per byte up to it, and `stair` seconds more for each
// whole `stair_bytes` of the probe (a link that carries bytes in steps).
std::vector<SizeMinimum> RouterMinima(double out, double back, double stair = 0,
                                      std::uint32_t stair_bytes = 1) {
  std::vector<SizeMinimum> minima;
  for (std::uint32_t i = 0; i < 16; ++i) {
    const std::uint32_t size = 64 + (1500 - 64) * i / 15;
    const double answer = AnswerSize(AddressFamily::kIPv4, size, false);
    const double seconds =
        0.002 + out * size + back * answer + stair * static_cast<double>(size / stair_bytes);
    const auto rtt = std::chrono::microseconds(std::llround(seconds * 1e6));
    minima.push_back(SizeMinimum{size, rtt, rtt + 2us});
  }
  return minima;
}

TEST(LinkSpeedFit, TellsARoutersTwoWaysApartAndSeesStairs) {
  // 2 Mbit/s out and 1 Gbit/s back: a line against both ways' bytes would
  // bend where the router's answer stops growing.
  const HopFit apart = FitHop(AddressFamily::kIPv4, false, RouterMinima(4e-6, 8e-9));
  ASSERT_TRUE(apart.ways_known);
  EXPECT_NEAR(apart.out, 4e-6, 0.05e-6);
  EXPECT_NEAR(apart.back, 0, 0.05e-6);
  EXPECT_NEAR(apart.sum, 4e-6, 0.1e-6);
  EXPECT_FALSE(apart.not_a_line);
  const HopFit alike = FitHop(AddressFamily::kIPv4, false, RouterMinima(4e-6, 4e-6));
  ASSERT_TRUE(alike.ways_known);
  EXPECT_NEAR(alike.sum, 8e-6, 0.1e-6);
  EXPECT_NEAR(alike.out - alike.back, 0, 0.1e-6);
  // The destination's reply is as large as the echo: only the sum shows.
  EXPECT_FALSE(FitHop(AddressFamily::kIPv4, true, RouterMinima(4e-6, 8e-9)).ways_known);
  // A link that carries 500 bytes a millisecond, as whole steps.
  EXPECT_TRUE(FitHop(AddressFamily::kIPv4, false, RouterMinima(0, 0, 1e-3, 500)).not_a_line);
}

TEST(LinkSpeedFit, ALinkSlowOneWayIsGivenEachWayAndTheSlowerAsItsFigure) {
  // Hop 1 after a 1 Gbit/s link, hop 2 after one of 2 Mbit/s out only.
  std::vector<HopFit> fits = {
      FitHop(AddressFamily::kIPv4, false, RouterMinima(8e-9, 8e-9)),
      FitHop(AddressFamily::kIPv4, false, RouterMinima(4e-6 + 8e-9, 16e-9)),
  };
  std::vector<LinkSpeed> links = AnsweredLinks(2);
  ResolveLinks(fits, links);
  EXPECT_EQ(links[0].ways, LinkWays::kAlike);
  ASSERT_EQ(links[1].ways, LinkWays::kDiffer);
  ASSERT_EQ(links[1].out.state, LinkState::kMeasured);
  EXPECT_NEAR(links[1].out.bps, 2e6, 0.02e6);
  EXPECT_EQ(links[1].back.state, LinkState::kFasterThan);
  EXPECT_GT(links[1].back.faster_than_bps, 100e6);
  EXPECT_TRUE(links[1].slower_out);
  EXPECT_EQ(links[1].state, LinkState::kMeasured);
  EXPECT_DOUBLE_EQ(links[1].capacity_bps, links[1].out.bps);
  const std::optional<Bottleneck> slowest = FindBottleneck(links);
  ASSERT_TRUE(slowest);
  EXPECT_EQ(slowest->ways, LinkWays::kDiffer);
  EXPECT_TRUE(slowest->way_out);
}

TEST(LinkSpeedFit, ATimePerByteFewerThanFourErrorsAboveNothingIsOnlyABound) {
  // Hop 2 after a link of 2 Mbit/s out only, then hop 3 after a plain link:
  // the way back of the one and the other link stand `errors` above
  // nothing, as the scatter of a busy machine's round trips leaves a fast
  // link now and then at 3.3 to 3.5 (a figure of 80 or 200 Mbit/s whose
  // range ends far below the link's real speed). At 6 errors each is a
  // speed.
  constexpr double kSigma = 2e-8;
  const auto links_at = [](double errors) {
    std::vector<HopFit> fits(3);
    for (HopFit& fit : fits) {
      fit.valid = fit.ways_known = true;
      fit.span_bytes = 1436;
      fit.sum_sigma = fit.out_sigma = fit.back_sigma = fit.difference_sigma = kSigma;
    }
    fits[1].out = fits[2].out = 4e-6;
    fits[1].back = fits[2].back = errors * std::sqrt(2.0) * kSigma;
    fits[1].sum = fits[1].out + fits[1].back;
    // Each way of link 3 as much more again; the link's error is the sum's
    // over both hops, halved.
    fits[2].sum = fits[1].sum + 2 * errors * std::sqrt(2.0) * kSigma / 2;
    fits[2].out = fits[1].out + (fits[2].sum - fits[1].sum) / 2;
    fits[2].back = fits[1].back + (fits[2].sum - fits[1].sum) / 2;
    std::vector<LinkSpeed> links = AnsweredLinks(3);
    ResolveLinks(fits, links);
    EXPECT_EQ(links[1].ways, LinkWays::kDiffer);
    EXPECT_EQ(links[1].out.state, LinkState::kMeasured);
    EXPECT_EQ(links[2].ways, LinkWays::kAlike);
    return links;
  };
  const std::vector<LinkSpeed> weak = links_at(3.5);
  EXPECT_EQ(weak[1].back.state, LinkState::kFasterThan);
  EXPECT_GT(weak[1].back.faster_than_bps, 3e6);
  EXPECT_EQ(weak[2].state, LinkState::kFasterThan);
  EXPECT_GT(weak[2].faster_than_bps, 3e6);
  const std::vector<LinkSpeed> strong = links_at(6);
  EXPECT_EQ(strong[1].back.state, LinkState::kMeasured);
  EXPECT_EQ(strong[2].state, LinkState::kMeasured);
}

TEST(LinkSpeed, FindsTheSlowLinkIntoTheThirdHopOfFour) {
  ModelPathShape shape = FastPath(3);
  SlowLink(shape, 3, 2e6, 200us);
  ModelEngine engine(shape);
  const LinkSpeedReport report = RunLinkSpeeds(engine, RequestFor(shape, 1500));
  ASSERT_EQ(report.destination_ttl, 4);
  ASSERT_EQ(report.links.size(), 4u);
  ExpectFast(report.links[0]);
  ExpectFast(report.links[1]);
  ExpectWithin(report.links[2], 2e6);
  ExpectFast(report.links[3], 20e6);
  ASSERT_TRUE(report.bottleneck);
  EXPECT_EQ(report.bottleneck->ttl, 3);
  EXPECT_EQ(report.bottleneck->address, V4(3));
  EXPECT_EQ(report.links[3].address, V4(10));
  EXPECT_TRUE(report.stable);
  EXPECT_LT(report.duration, 15s);
  // Never above the path MTU, and never fragmented; and every probe asks
  // for its transmit stamp, which the engine takes only for those that ask.
  for (const EchoRequest& sent : engine.Wire()) {
    EXPECT_TRUE(sent.dont_fragment);
    EXPECT_LE(sent.payload_size + 28, 1500u);
    EXPECT_TRUE(sent.transmit_stamp);
  }
}

TEST(LinkSpeed, MeasuresEachOfTwoSlowLinks) {
  // 10 Mbit/s into hop 1 and 2 Mbit/s into hop 4 of 5, over both families:
  // the routers' answers stop growing at different sizes in each.
  for (const bool v6 : {false, true}) {
    ModelPathShape shape = FastPath(4, v6);
    SlowLink(shape, 1, 10e6, 100us);
    SlowLink(shape, 4, 2e6, 300us);
    const LinkSpeedReport report = Measure(shape, v6 ? 1400 : 1500);
    ASSERT_EQ(report.links.size(), 5u) << v6;
    ExpectWithin(report.links[0], 10e6);
    ExpectFast(report.links[1], 20e6);
    ExpectFast(report.links[2], 20e6);
    ExpectWithin(report.links[3], 2e6);
    ExpectFast(report.links[4], 20e6);
    ASSERT_TRUE(report.bottleneck);
    EXPECT_EQ(report.bottleneck->ttl, 4);
    EXPECT_EQ(report.bottleneck->address, v6 ? V6(4) : V4(4));
  }
}

TEST(LinkSpeed, HoldsAtTwoPercentLossAndAcrossSeeds) {
  for (std::uint32_t seed = 1; seed <= 5; ++seed) {
    ModelPathShape shape = FastPath(3);
    SlowLink(shape, 3, 2e6, 200us);
    shape.routers[2].loss_percent = 2;
    const LinkSpeedReport report = Measure(shape, 1500, seed);
    ASSERT_EQ(report.links.size(), 4u) << seed;
    ExpectWithin(report.links[2], 2e6);
    ASSERT_TRUE(report.bottleneck) << seed;
    EXPECT_EQ(report.bottleneck->ttl, 3) << seed;
  }
}

TEST(LinkSpeed, GivesOnlyLowerBoundsOnFastLinks) {
  const LinkSpeedReport report = Measure(FastPath(3));
  ASSERT_EQ(report.links.size(), 4u);
  for (const LinkSpeed& link : report.links)
    ExpectFast(link);
  EXPECT_FALSE(report.bottleneck);
}

TEST(LinkSpeed, SaysNotMeasuredForASilentHopAndSpansTheLinksPastIt) {
  ModelPathShape shape = FastPath(3);
  shape.routers[1].answers_time_exceeded = false;
  SlowLink(shape, 3, 4e6, 100us);
  const LinkSpeedReport report = Measure(shape);
  ASSERT_EQ(report.links.size(), 4u);
  EXPECT_EQ(report.links[1].state, LinkState::kNotMeasured);
  EXPECT_EQ(report.links[1].answers, 0u);
  // The third hop's figure covers the links from the first hop on.
  EXPECT_EQ(report.links[2].from_ttl, 1);
  ExpectWithin(report.links[2], 4e6);
  EXPECT_EQ(report.links[3].from_ttl, 3);
}

TEST(LinkSpeed, EndsWithinItsTimeOnAPathThatNeverSettles) {
  ModelPathShape shape = FastPath(3);
  // Jitter of several round trips: no estimate holds still.
  SlowLink(shape, 2, 1e6, 40ms);
  ModelEngine engine(shape);
  LinkSpeedRequest request = RequestFor(shape, 1500);
  request.budget = 3s;
  const LinkSpeedReport report = RunLinkSpeeds(engine, request);
  EXPECT_EQ(report.phase, SpeedPhase::kDone);
  EXPECT_TRUE(report.out_of_time);
  EXPECT_LE(report.duration, 3s + 10ms);
  EXPECT_EQ(engine.Outstanding(), 0u);
}

TEST(LinkSpeed, RoutersThatLimitTheirAnswersSlowItDownButNotWrong) {
  // Ten answers a second after a burst of ten, as many routers allow.
  ModelPathShape shape = FastPath(3);
  SlowLink(shape, 2, 2e6, 100us);
  for (testing::ModelRouter& router : shape.routers)
    router.time_exceeded_limit = testing::ErrorLimit{100ms, 10};
  const LinkSpeedReport report = Measure(shape);
  ASSERT_EQ(report.links.size(), 4u);
  EXPECT_LE(report.duration, 15s + 10ms);
  ExpectWithin(report.links[1], 2e6);
  ASSERT_TRUE(report.bottleneck);
  EXPECT_EQ(report.bottleneck->ttl, 2);
}

TEST(LinkSpeed, NeedsAPathMtuAndADestinationThatAnswers) {
  ModelPathShape shape = FastPath(2);
  EXPECT_TRUE(Measure(shape, 60).links.empty());  // no room for several sizes
  shape.destination_answers = false;
  const LinkSpeedReport silent = Measure(shape);
  EXPECT_EQ(silent.phase, SpeedPhase::kDone);
  EXPECT_TRUE(silent.links.empty());
  EXPECT_FALSE(silent.bottleneck);
}

TEST(LinkSpeed, StopCancelsWhatIsInFlight) {
  ModelPathShape shape = FastPath(3);
  SlowLink(shape, 3, 2e6, 0us);
  ModelEngine engine(shape);
  LinkSpeedMeasurement measurement(engine, RequestFor(shape, 1500));
  measurement.Start();
  for (int i = 0; i < 20 && !measurement.Finished(); ++i) {
    engine.Wait(measurement.NextWake());
    measurement.Advance(engine.Collect());
  }
  measurement.Stop();
  EXPECT_TRUE(measurement.Finished());
  EXPECT_EQ(measurement.Report().phase, SpeedPhase::kStopped);
  EXPECT_EQ(engine.Outstanding(), 0u);
  EXPECT_FALSE(measurement.NextWake());
}

}  // namespace
}  // namespace quarnel::path
