// The waits that fit the packet: over a modelled slow link, a burst of large
// probes sent at once comes back within a small probe's wait and the
// allowance for its bytes and those ahead of it, once the time per byte is
// measured and before it is.
#include "path/PacketWait.h"

#include <gtest/gtest.h>

#include "ModelEngine.h"
#include "ModelShapes.h"

namespace quarnel::path {
namespace {

using namespace std::chrono_literals;
using testing::ModelEngine;
using testing::ModelPathShape;

EchoRequest Probe(ProbeProtocol protocol, std::uint32_t packet_size) {
  EchoRequest request;
  request.destination = testing::V4(10);
  request.protocol = protocol;
  request.payload_size = packet_size - 28;
  request.dont_fragment = true;
  request.timeout = 5000ms;
  return request;
}

// The bytes that an answer to a probe of `size` carries back.
std::uint32_t Back(ProbeProtocol protocol, std::uint32_t size) {
  return protocol == ProbeProtocol::kIcmp  ? size
         : protocol == ProbeProtocol::kUdp ? std::min<std::uint32_t>(size + 28, 576)
                                           : 40;
}

// Sends `count` probes of `size` at once; their round trips, in order.
std::vector<std::chrono::microseconds> Burst(ModelEngine& engine, ProbeProtocol protocol,
                                             std::uint32_t size, int count) {
  for (int i = 0; i < count; ++i)
    engine.Send(Probe(protocol, size));
  std::vector<std::chrono::microseconds> round_trips;
  while (engine.Outstanding() != 0) {
    engine.Wait(std::nullopt);
    for (const FinishedProbe& probe : engine.Collect()) {
      EXPECT_EQ(probe.outcome.kind, EchoOutcomeKind::kReply);
      round_trips.push_back(probe.outcome.round_trip);
    }
  }
  return round_trips;
}

TEST(PacketWait, LargeProbesOnASlowLinkComeBackWithinTheirAllowance) {
  for (const double bps : {2e6, 4e6, 100e6}) {
    for (const ProbeProtocol protocol : {ProbeProtocol::kIcmp, ProbeProtocol::kUdp}) {
      SCOPED_TRACE(std::to_string(bps) + " " + std::string(ProtocolName(protocol)));
      ModelPathShape shape = testing::Routers(3, 1ms);
      shape.routers[2].link_bps = bps;  // the link into hop 3
      ModelEngine engine(shape);
      PacketWait wait;
      const std::chrono::microseconds small = Burst(engine, protocol, 84, 1).front();
      // What a small probe waits, as the ledger has it: its round trip and
      // a clock's allowance.
      const std::chrono::microseconds small_wait = small + 5ms;
      const auto check = [&](const std::vector<std::chrono::microseconds>& round_trips) {
        std::uint64_t ahead = 0;
        for (const std::chrono::microseconds rtt : round_trips) {
          EXPECT_LE(rtt, small_wait + wait.Allowance(1500, Back(protocol, 1500), ahead));
          ahead += 1500;
        }
      };
      // Before any large probe came back: the assumed slowest link.
      const std::vector<std::chrono::microseconds> first = Burst(engine, protocol, 1500, 3);
      check(first);
      wait.Observe(84, Back(protocol, 84), small);
      for (const std::chrono::microseconds rtt : first)
        wait.Observe(1500, Back(protocol, 1500), rtt);
      // Measured: the link's own pace, and still every answer in time.
      const double expected = 8e6 / bps;  // microseconds per byte
      EXPECT_NEAR(wait.MeasuredMicrosPerByte(), expected, expected * 0.05 + 1e-3);
      check(Burst(engine, protocol, 1500, 6));
      // A small probe waits no longer for it.
      EXPECT_EQ(wait.Allowance(84, 84, 0), 0us);
    }
  }
}

TEST(PacketWait, SizesTooCloseTogetherMeasureNothing) {
  PacketWait wait;
  EXPECT_EQ(wait.MeasuredMicrosPerByte(), 0);
  // The assumed 1 Mbit/s until then: 8 us a byte, with room.
  EXPECT_EQ(wait.Allowance(1500, 1500, 0), 1.5 * 8 * (3000 - 168) * 1us);
  wait.Observe(84, 84, 1000us);
  wait.Observe(200, 200, 5000us);  // 232 bytes more: the clock weighs more
  EXPECT_EQ(wait.MeasuredMicrosPerByte(), 0);
  wait.Observe(1500, 1500, 1100us);
  wait.Observe(84, 84, 900us);  // the fastest of each size counts
  EXPECT_NEAR(wait.MeasuredMicrosPerByte(), 200.0 / 2832, 1e-9);
}

TEST(PacketWait, WhatBoundsThePaceBeforeItIsMeasured) {
  // A small echo back in 0.42 ms: its 168 bytes took at most that, so the
  // path carries at least 400 bytes a millisecond, faster than the assumed
  // link.
  PacketWait fast;
  fast.Observe(84, 84, 420us);
  EXPECT_DOUBLE_EQ(fast.MicrosPerByte(), 420.0 / 168);
  // A far round trip bounds nothing below the assumed link.
  PacketWait far;
  far.Observe(84, 84, 40ms);
  EXPECT_DOUBLE_EQ(far.MicrosPerByte(), 8.0);
}

TEST(PacketWait, ASizeThatQueuedBehindOthersDoesNotSlowThePace) {
  // The first sweep sends each size once, one behind the other: on a link
  // of 4 us a byte the last of them met the queue of all the others. The
  // pace is the links', not the queue's.
  PacketWait wait;
  wait.Observe(84, 84, 700us);
  std::chrono::microseconds queue{0};
  for (const std::uint32_t size : {1500u, 1492u, 1480u, 1400u, 1280u, 576u}) {
    const auto own = std::chrono::microseconds(4 * 2 * (size - 84));
    wait.Observe(size, size, 700us + queue + own);
    queue += std::chrono::microseconds(4 * 2 * size);
  }
  EXPECT_NEAR(wait.MeasuredMicrosPerByte(), 4.0, 0.01);
}

TEST(PacketWait, AnAnswerThatOutranItsWaitRaisesThePace) {
  // Measured fast (1500 bytes add nothing), then the link slows: an answer
  // 30 ms late, sent behind 6000 bytes. The same probe now waits long
  // enough for it, and a small one on its own no longer than before.
  PacketWait wait;
  wait.Observe(84, 84, 1ms);
  wait.Observe(1500, 1500, 1ms);
  const std::chrono::microseconds before = wait.Allowance(1500, 1500, 6000);
  wait.Outran(1500, 1500, 6000, 31ms);
  EXPECT_GE(1ms + wait.Allowance(1500, 1500, 6000), 31ms);
  EXPECT_GT(wait.Allowance(1500, 1500, 6000), before);
  EXPECT_EQ(wait.Allowance(84, 84, 0), 0us);
}

}  // namespace
}  // namespace quarnel::path
