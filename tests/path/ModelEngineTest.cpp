// The modelled path behaves as the kernel's paths do where a diagnosis
// relies on it.
#include "ModelEngine.h"
#include "ModelShapes.h"

#include <gtest/gtest.h>

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;

// This host - 10.0.0.1 - 10.0.0.2 (narrowing to 1400) - 10.0.0.10.
ModelPathShape TwoRouters() {
  ModelPathShape shape = Routers(2, 1ms);
  // Index 1 is the second router, 10.0.0.2. The narrowing is on the link it sends on, so a 1500
  // byte packet still reaches it and is refused there, not at 10.0.0.1.
  shape.routers[1].mtu_out = 1400;
  return shape;
}

EchoRequest Echo(std::size_t packet_size, std::uint8_t ttl = 64) {
  EchoRequest request;
  request.destination = V4(10);
  // Takes the size of the whole packet: 28 bytes are the IPv4 header (20) and the ICMP header (8),
  // so 1400 gives a payload of 1372. A packet_size below 28 would wrap around, as the type is
  // unsigned.
  request.payload_size = packet_size - 28;
  request.dont_fragment = true;
  request.ttl = ttl;
  request.timeout = 1000ms;
  return request;
}

// Sends one probe and runs the engine until it has finished. Nothing else may be outstanding on
// the engine, or Collect could hand back another probe's outcome.
FinishedProbe Only(ModelEngine& engine, const EchoRequest& request) {
  const ProbeId id = engine.Send(request);
  engine.Wait(std::nullopt);
  std::vector<FinishedProbe> finished = engine.Collect();
  EXPECT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished.front().id, id);
  return finished.front();
}

TEST(ModelEngine, ChecksTheTtlBeforeTheMtuAtTheNarrowingRouter) {
  ModelEngine engine(TwoRouters());
  struct Case {
    std::size_t size;
    std::uint8_t ttl;
    EchoOutcomeKind kind;
    IpAddress from;
  };
  const Case cases[] = {
      {1500, 2, EchoOutcomeKind::kTimeExceeded, V4(2)},  // runs out at the narrowing router
      {1500, 3, EchoOutcomeKind::kTooBig, V4(2)},        // one more hop: too big there
      {1400, 3, EchoOutcomeKind::kReply, V4(10)},
      {1500, 1, EchoOutcomeKind::kTimeExceeded, V4(1)},
  };
  for (const Case& c : cases) {
    const FinishedProbe probe = Only(engine, Echo(c.size, c.ttl));
    EXPECT_EQ(probe.outcome.kind, c.kind) << c.size << "/" << int(c.ttl);
    EXPECT_EQ(probe.outcome.from, c.from) << c.size << "/" << int(c.ttl);
  }
  const FinishedProbe too_big = Only(engine, Echo(1500));
  EXPECT_EQ(too_big.outcome.next_hop_mtu, 1400u);
  // Two links of 1 ms out to the narrowing router and the same two back.
  EXPECT_EQ(too_big.outcome.round_trip, 4ms);
}

TEST(ModelEngine, ADestinationThatFiltersEchoesAnswersWhatItsFirewallLetsThrough) {
  ModelPathShape shape = TwoRouters();
  shape.answers_echoes = false;
  shape.tcp_ports = {443};
  shape.tcp_open_ports = {443};
  ModelEngine engine(shape);
  // Port 0 names no port. The TCP case that leaves it at 0 still expects a SYN-ACK while 443 alone
  // is open, so the engine must take it as 443.
  const auto over = [](ProbeProtocol protocol, std::size_t size, std::uint16_t port = 0) {
    EchoRequest request = Echo(size);
    request.protocol = protocol;
    request.port = port;
    return request;
  };
  struct Case {
    EchoRequest request;
    EchoOutcomeKind kind;
    ProbeAnswer answer;
  };
  // kEchoReply beside a timeout, a too-big or a refusal does not mean that an echo came back: it
  // is what the answer field holds when the destination answered nothing.
  const Case cases[] = {
      {Echo(100), EchoOutcomeKind::kTimeout, ProbeAnswer::kEchoReply},
      {over(ProbeProtocol::kUdp, 1400), EchoOutcomeKind::kReply, ProbeAnswer::kPortUnreachable},
      {over(ProbeProtocol::kUdp, 1401), EchoOutcomeKind::kTooBig, ProbeAnswer::kEchoReply},
      {over(ProbeProtocol::kTcp, 1400), EchoOutcomeKind::kReply, ProbeAnswer::kSynAck},
      {over(ProbeProtocol::kTcp, 1400, 80), EchoOutcomeKind::kTimeout, ProbeAnswer::kEchoReply},
      // Too small to carry what the system engine's probes must carry.
      {over(ProbeProtocol::kUdp, 28 + 15), EchoOutcomeKind::kRefused, ProbeAnswer::kEchoReply},
      {over(ProbeProtocol::kTcp, 28 + 11), EchoOutcomeKind::kRefused, ProbeAnswer::kEchoReply},
  };
  for (const Case& c : cases) {
    const FinishedProbe probe = Only(engine, c.request);
    // The label shows the payload, not the packet: the 1400 byte cases read as 1372.
    const std::string what = std::string(ProtocolName(c.request.protocol)) + " " +
                             std::to_string(c.request.payload_size);
    EXPECT_EQ(probe.outcome.kind, c.kind) << what;
    EXPECT_EQ(probe.outcome.answer, c.answer) << what;
  }
  // A port unreachable quotes at most 576 bytes back, a SYN-ACK is a bare
  // header: their round trips carry the large probe one way only.
  shape.routers[0].link_bps = 8e6;  // a byte a microsecond
  ModelEngine slow(shape);
  const auto rtt = [&](const EchoRequest& request) {
    return Only(slow, request).outcome.round_trip;
  };
  shape.answers_echoes = true;
  ModelEngine slow_echo(shape);
  // Three links of 1 ms, both ways, make the 6 ms. Only the first link has a rate, so the 1400
  // bytes cost 1400 us out and, as the echo reply is as large, 1400 us back.
  EXPECT_EQ(Only(slow_echo, Echo(1400)).outcome.round_trip, 6ms + 2800us);
  EXPECT_EQ(rtt(over(ProbeProtocol::kUdp, 1400)), 6ms + 1400us + 576us);
  // The 40 bytes are an IPv4 and a TCP header of 20 each.
  EXPECT_EQ(rtt(over(ProbeProtocol::kTcp, 1400)), 6ms + 1400us + 40us);
  // Without raw sockets TCP is refused, and nothing else.
  engine.RefuseTcp(EPERM);
  EXPECT_EQ(Only(engine, over(ProbeProtocol::kTcp, 100)).outcome.refusal, Refusal::kNoSocket);
  EXPECT_EQ(Only(engine, over(ProbeProtocol::kUdp, 100)).outcome.kind, EchoOutcomeKind::kReply);
}

TEST(ModelEngine, ABlackHoleSaysNothingAndTheOwnLinkRefusesAtOnce) {
  ModelPathShape shape = TwoRouters();
  shape.routers[1].reports_too_big = false;
  ModelEngine engine(shape);
  const EngineClock::time_point start = engine.Now();
  const FinishedProbe lost = Only(engine, Echo(1500));
  EXPECT_EQ(lost.outcome.kind, EchoOutcomeKind::kTimeout);
  EXPECT_EQ(engine.Now() - start, 1000ms);  // the virtual clock went to the deadline

  // One byte above the 1500 of this host's own link: it is refused before sending, so the wire
  // below holds the 1500 byte echo alone.
  const FinishedProbe local = Only(engine, Echo(1501));
  EXPECT_EQ(local.outcome.kind, EchoOutcomeKind::kTooBig);
  EXPECT_TRUE(local.outcome.too_big_locally);
  EXPECT_FALSE(local.outcome.sent);
  EXPECT_EQ(engine.Wire().size(), 1u);
}

TEST(ModelEngine, RationsErrorsAsALimiterWould) {
  ModelPathShape shape = TwoRouters();
  // A burst of two errors, then one more for each 1000 ms.
  shape.routers[1].too_big_limit = ErrorLimit{1000ms, 2};
  ModelEngine engine(shape);
  std::vector<EchoOutcomeKind> kinds;
  // The first two answers take 4 ms each, so the third echo leaves at 8 ms, long before the
  // limiter has earned another error.
  for (int i = 0; i < 3; ++i)
    kinds.push_back(Only(engine, Echo(1500)).outcome.kind);
  // Two answered, the third swallowed (its timeout moved the clock on by a
  // second, which earns the next one).
  EXPECT_EQ(kinds, (std::vector<EchoOutcomeKind>{EchoOutcomeKind::kTooBig, EchoOutcomeKind::kTooBig,
                                                 EchoOutcomeKind::kTimeout}));
  EXPECT_EQ(Only(engine, Echo(1500)).outcome.kind, EchoOutcomeKind::kTooBig);
  EXPECT_EQ(engine.ErrorsSuppressed(1), 1);
  // The two of the burst and the one earned during the timeout.
  EXPECT_EQ(engine.ErrorsSent(1), 3);
}

TEST(ModelEngine, LosesTheSameEchoesForTheSameSeed) {
  ModelPathShape shape = TwoRouters();
  shape.routers[0].loss_percent = 30;
  // Each call builds a new engine, so the losses start from the seed and not from where an earlier
  // run stopped.
  auto pattern = [&shape](std::uint32_t seed) {
    ModelEngine engine(shape, seed);
    std::string lost;
    // 100 bytes fit every link, so an x can only come from the loss.
    for (int i = 0; i < 40; ++i)
      lost += Only(engine, Echo(100)).outcome.kind == EchoOutcomeKind::kReply ? '.' : 'x';
    return lost;
  };
  EXPECT_EQ(pattern(3), pattern(3));
  EXPECT_NE(pattern(3), pattern(4));
  // Without a loss in the pattern, the equality above would hold for an engine that ignores its
  // loss setting.
  EXPECT_NE(pattern(3).find('x'), std::string::npos);
}

TEST(ModelEngine, CancelledProbesNeverFinishAndOutcomesComeInTheirOrder) {
  ModelEngine engine(TwoRouters());
  const ProbeId slow = engine.Send(Echo(100));     // the destination: 6 ms
  const ProbeId fast = engine.Send(Echo(100, 1));  // the first router: 2 ms
  const ProbeId gone = engine.Send(Echo(100));
  engine.Cancel(gone);
  EXPECT_EQ(engine.Outstanding(), 2u);
  // Wait stops at the earliest outcome, at 2 ms, so Collect returns the probe sent second and
  // leaves the slower one outstanding.
  engine.Wait(std::nullopt);
  std::vector<FinishedProbe> first = engine.Collect();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first.front().id, fast);
  engine.Wait(std::nullopt);
  std::vector<FinishedProbe> second = engine.Collect();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second.front().id, slow);
  // The cancelled probe must leave no deadline behind, or a caller would go on waiting for it.
  EXPECT_FALSE(engine.NextDeadline().has_value());
}

}  // namespace
}  // namespace quarnel::testing
