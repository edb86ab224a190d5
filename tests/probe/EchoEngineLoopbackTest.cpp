// The system echo engine against this host's loopback: many probes at once on
// one socket, the step interface, and what is refused before sending.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>

#include <algorithm>
#include <iterator>
#include <map>

#include "TestAddress.h"
#include "probe/choice/EngineChoice.h"
#include "probe/engine/EchoEngine.h"
#include "probe/engine/SocketEchoEngine.h"
#include "probe/library/IcmpApi.h"

namespace quarnel {
namespace {

using std::chrono::milliseconds;

EchoRequest ToLoopback(std::size_t size, bool dont_fragment = false) {
  EchoRequest request;
  request.destination = Address("127.0.0.1");
  request.payload_size = size;
  request.dont_fragment = dont_fragment;
  request.timeout = milliseconds(2000);
  return request;
}

// Drives the engine as an event loop would, until nothing is outstanding.
std::vector<FinishedProbe> RunToEnd(EchoEngine& engine) {
  std::vector<FinishedProbe> all;
  const auto give_up = engine.Now() + std::chrono::seconds(10);
  // Normally the count of outstanding probes ends the loop. The time limit only stops a stuck
  // engine from hanging the test; the returned list is then short, which the callers' size checks
  // catch.
  while (engine.Outstanding() != 0 && engine.Now() < give_up) {
    engine.Wait(give_up);
    for (FinishedProbe& probe : engine.Collect()) {
      all.push_back(std::move(probe));
    }
  }
  return all;
}

// GoogleTest builds a new fixture for each test, so each starts with its own engine and no probes
// left from another.
class EchoEngineLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the IPv4 socket is opened here; a test that needs IPv6 opens that one itself. Skipping
    // in SetUp also keeps the test body from running.
    if (const int error = engine.OpenSocket(AddressFamily::kIPv4); error != 0) {
      GTEST_SKIP() << "no ICMP socket for this user (errno " << error
                   << "): neither ping_group_range nor cap_net_raw allows one";
    }
  }

  SocketEchoEngine engine;
};

TEST_F(EchoEngineLoopbackTest, AReplyComesWithEveryFieldFilledIn) {
  const EchoOutcome outcome = SendAndWait(engine, ToLoopback(300, true));
  EXPECT_EQ(outcome.kind, EchoOutcomeKind::kReply);
  EXPECT_EQ(outcome.status, IP_SUCCESS);
  EXPECT_TRUE(outcome.sent);
  ASSERT_TRUE(outcome.from.has_value());
  EXPECT_EQ(*outcome.from, Address("127.0.0.1"));
  EXPECT_EQ(outcome.reply_ttl, 64);
  EXPECT_EQ(outcome.reply_data_size, 300u);
  EXPECT_GT(outcome.round_trip.count(), 0);
  EXPECT_LT(outcome.round_trip, milliseconds(1000));
  EXPECT_EQ(engine.Outstanding(), 0u);
}

TEST_F(EchoEngineLoopbackTest, SixtyFourProbesInFlightEachGetTheirOwnReply) {
  std::map<ProbeId, std::size_t> sizes;
  for (std::size_t i = 0; i < 64; ++i) {
    // Sizes of every kind: empty, shorter than the tag, large.
    const std::size_t size = (i * 977) % 9000;
    // The 64 sizes all differ, since 977 and 9000 share no factor: i = 1 gives 977, i = 9 gives
    // 8793 and i = 10 wraps to 770. A reply matched to the wrong probe therefore shows up as a
    // wrong size.
    sizes[engine.Send(ToLoopback(size, i % 2 == 0))] = size;
  }
  // The map is keyed by probe id, so 64 entries prove that no id was handed out twice.
  EXPECT_EQ(sizes.size(), 64u);
  EXPECT_EQ(engine.Descriptors().size(), 1u);
  ASSERT_TRUE(engine.NextDeadline().has_value());

  const std::vector<FinishedProbe> finished = RunToEnd(engine);
  ASSERT_EQ(finished.size(), 64u);
  for (const FinishedProbe& probe : finished) {
    SCOPED_TRACE(probe.id);
    ASSERT_TRUE(sizes.contains(probe.id));
    EXPECT_EQ(probe.request.payload_size, sizes[probe.id]);
    EXPECT_EQ(probe.outcome.kind, EchoOutcomeKind::kReply);
    EXPECT_EQ(probe.outcome.reply_data_size, sizes[probe.id]);
    // Erasing the id makes a second outcome for the same probe fail the contains check above.
    sizes.erase(probe.id);
  }
  EXPECT_FALSE(engine.NextDeadline().has_value());
}

// An event loop of the caller's own polls the descriptors and collects: once
// every outcome is in, nothing may be left on the socket (an answer, a
// transmit stamp) that would wake that loop again and again. Stamped and
// plain probes, one awaited amid the others, one cancelled.
TEST_F(EchoEngineLoopbackTest, AnEventLoopOfItsOwnFindsNothingLeftOnceAllIsCollected) {
  std::map<ProbeId, bool> stamped;
  ProbeId cancelled = 0;
  for (std::size_t i = 0; i < 24; ++i) {
    EchoRequest request = ToLoopback(i * 40);
    request.transmit_stamp = i % 3 != 0;
    const ProbeId id = engine.Send(request);
    stamped[id] = request.transmit_stamp;
    if (i == 7) {
      cancelled = id;
      engine.Cancel(id);
    }
  }
  const ProbeId awaited = std::next(stamped.begin(), 12)->first;
  const std::optional<EchoOutcome> awaited_outcome = engine.Await(awaited);
  ASSERT_TRUE(awaited_outcome.has_value());
  EXPECT_EQ(awaited_outcome->kind, EchoOutcomeKind::kReply);
  EXPECT_EQ(awaited_outcome->send_stamped, stamped[awaited]);

  std::size_t collected = 1;
  const auto give_up = engine.Now() + std::chrono::seconds(10);
  while (engine.Outstanding() != 0 && engine.Now() < give_up) {
    std::vector<pollfd> watched;
    for (const int fd : engine.Descriptors()) {
      watched.push_back(pollfd{fd, POLLIN, 0});
    }
    ::poll(watched.data(), watched.size(), 100);
    for (const FinishedProbe& probe : engine.Collect()) {
      SCOPED_TRACE(probe.id);
      EXPECT_NE(probe.id, cancelled);
      EXPECT_EQ(probe.outcome.kind, EchoOutcomeKind::kReply);
      EXPECT_EQ(probe.outcome.send_stamped, stamped[probe.id]);
      ++collected;
    }
  }
  EXPECT_EQ(collected, stamped.size() - 1);
  std::vector<pollfd> watched;
  for (const int fd : engine.Descriptors()) {
    watched.push_back(pollfd{fd, POLLIN, 0});
  }
  EXPECT_EQ(::poll(watched.data(), watched.size(), 0), 0)
      << "left on the socket: revents " << (watched.empty() ? 0 : watched[0].revents);
}

TEST_F(EchoEngineLoopbackTest, BothFamiliesInFlightAtOnceEachOnItsOwnSocket) {
  if (const int error = engine.OpenSocket(AddressFamily::kIPv6); error != 0) {
    GTEST_SKIP() << "no ICMPv6 socket for this user (errno " << error << ")";
  }
  const IpAddress v6_loopback = Address("::1");
  std::map<ProbeId, EchoRequest> sent;
  for (std::size_t i = 0; i < 64; ++i) {
    EchoRequest request = ToLoopback(i * 101, i % 3 == 0);
    if (i % 2 == 1) {
      request.destination = v6_loopback;
    }
    sent[engine.Send(request)] = request;
  }
  EXPECT_EQ(engine.Descriptors().size(), 2u);
  const std::vector<FinishedProbe> finished = RunToEnd(engine);
  ASSERT_EQ(finished.size(), 64u);
  for (const FinishedProbe& probe : finished) {
    const EchoRequest& request = sent.at(probe.id);
    SCOPED_TRACE(request.destination.ToString() + " " + std::to_string(request.payload_size));
    EXPECT_EQ(probe.outcome.kind, EchoOutcomeKind::kReply);
    EXPECT_EQ(probe.outcome.from, request.destination);
    EXPECT_EQ(probe.outcome.reply_data_size, request.payload_size);
    EXPECT_EQ(probe.outcome.reply_ttl, 64);
  }
}

TEST_F(EchoEngineLoopbackTest, AwaitingOneProbeKeepsTheOthersOutcomesForTheirCollector) {
  const ProbeId first = engine.Send(ToLoopback(10));
  // One byte over the limit, so this probe is refused without being sent and its outcome is ready
  // before Await is called.
  const ProbeId refused = engine.Send(ToLoopback(kMaxEchoPayload + 1));
  const ProbeId second = engine.Send(ToLoopback(20));
  const std::optional<EchoOutcome> outcome = engine.Await(second);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->kind, EchoOutcomeKind::kReply);
  EXPECT_EQ(outcome->reply_data_size, 20u);
  // An outcome is handed out once; asking again for the same id gives nothing.
  EXPECT_EQ(engine.Await(second), std::nullopt);

  std::vector<ProbeId> rest;
  // RunToEnd loops only while something is outstanding, so the two kept outcomes must still count
  // as such, even if the first reply was already read during Await.
  for (const FinishedProbe& probe : RunToEnd(engine)) {
    rest.push_back(probe.id);
  }
  // The order in which outcomes are collected is not part of the check. The expected list does
  // rely on ids rising in the order of the Send calls.
  std::sort(rest.begin(), rest.end());
  EXPECT_EQ(rest, (std::vector<ProbeId>{first, refused}));
}

TEST_F(EchoEngineLoopbackTest, ACancelledProbesOutcomeNeverComes) {
  const ProbeId kept = engine.Send(ToLoopback(10));
  const ProbeId cancelled = engine.Send(ToLoopback(10));
  // Covers the other state a probe can be cancelled in: already refused, with its outcome waiting
  // to be collected.
  const ProbeId cancelled_unsent = engine.Send(ToLoopback(kMaxEchoPayload + 1));
  engine.Cancel(cancelled);
  engine.Cancel(cancelled_unsent);
  EXPECT_EQ(engine.Outstanding(), 1u);
  const std::vector<FinishedProbe> finished = RunToEnd(engine);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].id, kept);
}

TEST_F(EchoEngineLoopbackTest, WhatNoDatagramCanCarryOrNoEchoMayReachIsRefusedUnsent) {
  struct Case {
    IpAddress destination;
    std::size_t size;
    Refusal refusal;
    std::int32_t status;
  };
  const IpAddress v6_unspecified = Address("::");
  const Case cases[] = {
      {Address("0.0.0.0"), 56, Refusal::kBadDestination, IP_BAD_DESTINATION},
      {Address("255.255.255.255"), 56, Refusal::kBadDestination, IP_BAD_DESTINATION},
      {Address("224.0.0.1"), 56, Refusal::kBadDestination, IP_BAD_DESTINATION},
      {v6_unspecified, 56, Refusal::kBadDestination, IP_BAD_DESTINATION},
      {Address("ff02::1"), 56, Refusal::kBadDestination, IP_BAD_DESTINATION},
      {Address("::ffff:127.0.0.1"), 56, Refusal::kBadDestination, IP_BAD_DESTINATION},
      {Address("127.0.0.1"), kMaxEchoPayload + 1, Refusal::kBadSize, IP_PACKET_TOO_BIG},
      {Address("::1"), 65528, Refusal::kBadSize, IP_PACKET_TOO_BIG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination.ToString() + " " + std::to_string(c.size));
    EchoRequest request = ToLoopback(c.size);
    request.destination = c.destination;
    const ProbeId id = engine.Send(request);
    // Finished at once: the step interface says there is no need to wait.
    const std::optional<EngineClock::time_point> deadline = engine.NextDeadline();
    ASSERT_TRUE(deadline.has_value());
    EXPECT_LE(*deadline, engine.Now());
    const std::vector<FinishedProbe> finished = engine.Collect();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].id, id);
    const EchoOutcome& outcome = finished[0].outcome;
    EXPECT_EQ(outcome.kind, EchoOutcomeKind::kRefused);
    EXPECT_EQ(outcome.refusal, c.refusal);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_FALSE(outcome.sent);
    EXPECT_EQ(outcome.round_trip.count(), 0);
  }
}

TEST_F(EchoEngineLoopbackTest, TheLargestEchoCrossesTheLoopback) {
  const EchoOutcome outcome = SendAndWait(engine, ToLoopback(kMaxEchoPayload));
  EXPECT_EQ(outcome.kind, EchoOutcomeKind::kReply);
  EXPECT_EQ(outcome.reply_data_size, kMaxEchoPayload);
}

TEST_F(EchoEngineLoopbackTest, ATimeToLiveOfZeroIsALocalErrorNotAnEcho) {
  EchoRequest request = ToLoopback(10);
  // Linux accepts 1 to 255 as an IPv4 TTL, so zero fails with EINVAL before anything is sent.
  request.ttl = 0;
  const EchoOutcome outcome = SendAndWait(engine, request);
  EXPECT_EQ(outcome.kind, EchoOutcomeKind::kLocalError);
  EXPECT_EQ(outcome.error_number, EINVAL);
  EXPECT_FALSE(outcome.sent);
  // The socket still works with the options after it.
  EXPECT_EQ(SendAndWait(engine, ToLoopback(10)).kind, EchoOutcomeKind::kReply);
}

TEST_F(EchoEngineLoopbackTest, TheLoopbackInterfaceCarriesTheLargestDatagram) {
  const RouteInterface route = engine.Route(Address("127.0.0.1"));
  EXPECT_EQ(route.mtu, 65535u);
  // By name, as advice that the user types names it.
  EXPECT_EQ(route.name, "lo");
  EXPECT_EQ(route.index, if_nametoindex("lo"));
}

TEST(SystemEchoEngine, IsOneEngineForTheProcess) {
  // Comparing addresses shows that both calls return a reference to the same object, not to equal
  // copies.
  EXPECT_EQ(&SystemEchoEngine(), &SystemEchoEngine());
}

}  // namespace
}  // namespace quarnel
