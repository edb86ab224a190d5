// What the prober does with its client's bytes, over an engine that only
// records what it is asked to send: refusals come back as errors that name
// the probe, a stream that cannot be read ends, and no client sends faster
// than the documented rate.
#include <gtest/gtest.h>

#include <map>

#include "probe/packet/EchoSizes.h"
#include "prober/ProberSession.h"

namespace quarnel::prober {
namespace {

using wire::WireError;

// Sends nothing; the test finishes probes and moves the clock.
class RecordingEngine final : public EchoEngine {
 public:
  ProbeId Send(const EchoRequest& request) override {
    sent.emplace(next_id, request);
    // The request holds a span over the caller's bytes, which may be gone once this returns, so
    // the payload is copied for later comparison. The request kept in `sent` still has the old
    // span: read `payloads` instead.
    payloads.emplace(
        next_id, std::vector<std::byte>(request.payload_data.begin(), request.payload_data.end()));
    return next_id++;
  }
  void Cancel(ProbeId id) override { cancelled.push_back(id); }
  // Zero whatever was sent, so the busy refusals tested below must come from the session's own
  // count.
  std::size_t Outstanding() const override { return 0; }
  std::vector<int> Descriptors() const override { return {}; }
  std::optional<EngineClock::time_point> NextDeadline() const override { return std::nullopt; }
  // Hands the finished probes over and leaves the list empty, so a probe is reported once however
  // often the session steps.
  std::vector<FinishedProbe> Collect() override { return std::exchange(finished, {}); }
  void Wait(std::optional<EngineClock::time_point>) override {}
  // Time stands still unless a test changes `now`, which makes the rate tests exact to the
  // millisecond.
  EngineClock::time_point Now() const override { return now; }
  RouteInterface Route(const IpAddress&) override { return RouteInterface{"eth0", 2, 1500, {}}; }

  // Finishes a sent probe with a reply that echoes `echoed`.
  void Reply(ProbeId id, std::span<const std::byte> echoed) {
    // Writes through the span the session gave with the request, so the session must still hold
    // that probe's buffer. An id that was never sent throws here.
    const EchoRequest& request = sent.at(id);
    const std::size_t copied = std::min(echoed.size(), request.reply_data.size());
    std::copy_n(echoed.begin(), copied, request.reply_data.begin());
    FinishedProbe probe{id, request, {}};
    probe.outcome.kind = EchoOutcomeKind::kReply;
    probe.outcome.sent = true;
    // The full length is reported even when less was copied: four echoed bytes into room for two
    // copy two and still say 4.
    probe.outcome.reply_data_size = echoed.size();
    probe.outcome.round_trip = std::chrono::microseconds(250);
    finished.push_back(probe);
  }

  std::map<ProbeId, EchoRequest> sent;
  std::map<ProbeId, std::vector<std::byte>> payloads;
  std::vector<ProbeId> cancelled;
  std::vector<FinishedProbe> finished;
  // Engine ids count up from 1 in the order of sending, which lets tests name a sent probe without
  // asking for its id.
  ProbeId next_id = 1;
  EngineClock::time_point now{std::chrono::hours(1)};
};

// The destination must be a numeric address, or `value()` throws. The timeout is only carried
// along: the recording engine never expires a probe by itself.
wire::EchoRequestMessage Request(std::uint64_t id, const char* destination = "192.0.2.1") {
  wire::EchoRequestMessage message;
  message.id = id;
  message.destination = ParseIpAddress(destination).value();
  message.payload_size = 56;
  message.timeout_ms = 1000;
  return message;
}

// Moving one keeps the views good, since a vector's storage moves with it; a copy's views would
// still point into the original's bytes.
struct Written {
  std::vector<wire::ErrorMessage> errors;
  std::vector<wire::OutcomeMessage> outcomes;
  int hellos = 0;
  wire::HelloMessage hello;
  std::vector<std::byte> bytes;  // the views above point here
};

// Takes the session's output away, so the result holds what was written since the last call. The
// bytes are moved into `written` before they are parsed, because the errors and outcomes refer to
// them.
Written Drain(ProberSession& session) {
  Written written;
  written.bytes = std::exchange(session.Output(), {});
  std::span<const std::byte> rest = written.bytes;
  while (!rest.empty()) {
    const wire::Frame frame = wire::NextFrame(rest);
    EXPECT_TRUE(frame.complete);
    // EXPECT records the failure but does not leave the loop; without this an incomplete frame
    // would be read as if it were whole.
    if (!frame.complete) {
      break;
    }
    switch (static_cast<wire::FrameType>(frame.type)) {
      case wire::FrameType::kHello:
        // A hello counts only if its body reads, so a garbled one leaves the count at 0 and fails
        // the fixture's check.
        written.hellos += wire::ReadHello(frame.body).has_value();
        written.hello = wire::ReadHello(frame.body).value_or(wire::HelloMessage{});
        break;
      case wire::FrameType::kError:
        written.errors.push_back(wire::ReadError(frame.body).value());
        break;
      case wire::FrameType::kOutcome:
        written.outcomes.push_back(wire::ReadOutcome(frame.body).value());
        break;
      default:
        ADD_FAILURE() << "frame type " << int{frame.type};
    }
    rest = rest.subspan(frame.size);
  }
  return written;
}

class ProberSessionTest : public ::testing::Test {
 protected:
  // The session writes its hello as soon as it is made. Draining it here means that a test's first
  // drain holds nothing but answers to what the test fed.
  ProberSessionTest() : session(engine, {}) {
    const Written first = Drain(session);
    EXPECT_EQ(first.hellos, 1);
  }

  // Feeds one whole frame and passes on the session's verdict: true while the stream may go on,
  // even if this request was refused.
  bool Feed(const wire::EchoRequestMessage& message) {
    std::vector<std::byte> bytes;
    wire::AppendEchoRequest(bytes, message);
    return session.Feed(bytes);
  }

  // Declared before the session, which is constructed with it: members are made in this order and
  // destroyed in reverse.
  RecordingEngine engine;
  ProberSession session;
};

TEST_F(ProberSessionTest, SendsARequestAndAnswersWithItsOutcomeAndEchoedData) {
  // The client's id is 7 while the engine will give the probe id 1, so the outcome checked below
  // must have been translated back.
  wire::EchoRequestMessage message = Request(7, "2001:db8::5");
  const std::vector<std::byte> payload{std::byte{1}, std::byte{2}, std::byte{3}};
  message.data = payload;
  message.dont_fragment = true;
  message.transmit_stamp = true;
  message.ttl = 3;
  message.reply_capacity = 2;
  ASSERT_TRUE(Feed(message));
  ASSERT_EQ(engine.sent.size(), 1u);
  // The stated payload size of 56 goes through unchanged although the message carries just three
  // bytes of data.
  const EchoRequest& sent = engine.sent.at(1);
  EXPECT_EQ(sent.destination, message.destination);
  EXPECT_EQ(sent.payload_size, 56u);
  EXPECT_TRUE(sent.dont_fragment);
  EXPECT_TRUE(sent.transmit_stamp);
  EXPECT_EQ(sent.ttl, 3);
  EXPECT_EQ(sent.timeout, std::chrono::milliseconds(1000));
  EXPECT_EQ(engine.payloads.at(1), payload);

  const std::vector<std::byte> echoed{std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}};
  engine.Reply(1, echoed);
  // The step collects the finished probe from the engine and turns it into an outcome frame.
  session.Step();
  const Written written = Drain(session);
  ASSERT_EQ(written.outcomes.size(), 1u);
  EXPECT_EQ(written.outcomes[0].id, 7u);
  EXPECT_EQ(written.outcomes[0].outcome.kind, EchoOutcomeKind::kReply);
  EXPECT_EQ(written.outcomes[0].outcome.round_trip, std::chrono::microseconds(250));
  EXPECT_EQ(written.outcomes[0].outcome.reply_data_size, 4u);
  // Only as much echoed data as the client asked for.
  EXPECT_TRUE(std::ranges::equal(written.outcomes[0].data, std::span(echoed).first(2)));
}

TEST_F(ProberSessionTest, ReplyRoomNeverExceedsThePayloadSent) {
  // Room beyond the payload could only ever be filled by what another
  // program's echo carried: an empty echo gets none at all.
  for (const std::uint32_t size : {0u, 5u}) {
    SCOPED_TRACE(size);
    // Adding 1 keeps the ids at 1 and 6, as 0 names no probe. Both probes stay in flight, so the
    // ids must differ too.
    wire::EchoRequestMessage message = Request(size + 1);
    message.payload_size = size;
    message.reply_capacity = 256;
    ASSERT_TRUE(Feed(message));
    // `next_id - 1` is the probe just sent. Of the 256 bytes asked for, it gets 0 and then 5.
    EXPECT_EQ(engine.sent.at(engine.next_id - 1).reply_data.size(), size);
  }
}

TEST_F(ProberSessionTest, RefusesWhatItWillNotSendWithAnErrorNamingTheProbe) {
  wire::EchoRequestMessage oversized = Request(3);
  oversized.payload_size = kMaxEchoPayload + 1;
  wire::EchoRequestMessage duplicate = Request(4);
  // The order matters: the accepted request with id 4 has to come right before its repeat, and it
  // stays in flight because nothing here finishes it.
  const std::pair<wire::EchoRequestMessage, WireError> cases[] = {
      {Request(1, "255.255.255.255"), WireError::kBadDestination},
      {Request(2, "ff02::1"), WireError::kBadDestination},
      {oversized, WireError::kBadSize},
      {Request(0), WireError::kMalformed},  // 0 names no probe
      {duplicate, WireError::kNone},
      {duplicate, WireError::kMalformed},  // the same id while it is in flight
  };
  for (const auto& [message, error] : cases) {
    // A refused request does not end the stream, so feeding succeeds in the refused cases as well.
    ASSERT_TRUE(Feed(message));
    const Written written = Drain(session);
    if (error == WireError::kNone) {
      EXPECT_TRUE(written.errors.empty());
      continue;
    }
    ASSERT_EQ(written.errors.size(), 1u) << message.id;
    EXPECT_EQ(written.errors[0].id, message.id);
    EXPECT_EQ(written.errors[0].code, error);
    EXPECT_FALSE(written.errors[0].text.empty());
  }
  EXPECT_EQ(engine.sent.size(), 1u);  // the first of the duplicates alone
}

TEST_F(ProberSessionTest, AnUnknownOrMalformedFrameIsAnsweredAndTheStreamGoesOn) {
  // Version, type, a length of four bytes with the highest first, here 1, and then that one byte
  // of body. The type is one the session does not know.
  std::vector<std::byte> bytes{std::byte{wire::kVersion},
                               std::byte{0x44},
                               std::byte{0},
                               std::byte{0},
                               std::byte{0},
                               std::byte{1},
                               std::byte{0}};
  std::vector<std::byte> request;
  wire::AppendEchoRequest(request, Request(9));
  // A request whose body lacks its last byte, with its length saying so.
  std::vector<std::byte> cut(request.begin(), request.end() - 1);
  // Lowers the last byte of the length alone, which is right as long as that byte is not zero:
  // there is no borrow from the byte before.
  cut[5] = static_cast<std::byte>(std::to_integer<int>(cut[5]) - 1);
  bytes.insert(bytes.end(), cut.begin(), cut.end());
  bytes.insert(bytes.end(), request.begin(), request.end());
  ASSERT_TRUE(session.Feed(bytes));
  const Written written = Drain(session);
  ASSERT_EQ(written.errors.size(), 2u);
  EXPECT_EQ(written.errors[0].code, WireError::kUnknownType);
  EXPECT_EQ(written.errors[1].code, WireError::kMalformed);
  // The id can still be read from the shortened body. The whole request that follows uses 9 again
  // and is sent, so the malformed one did not occupy the id.
  EXPECT_EQ(written.errors[1].id, 9u);
  EXPECT_EQ(engine.sent.size(), 1u);
}

TEST_F(ProberSessionTest, AStreamOfAnotherVersionOrAnOverlongFrameEnds) {
  // The first stream says version 2 with an empty body. The second has the right version but
  // announces a body of 0xFFFFFFFF bytes, and must be turned down on its header, as no body
  // follows.
  const std::vector<std::vector<std::byte>> streams = {
      {std::byte{2}, std::byte{1}, std::byte{0}, std::byte{0}, std::byte{0}, std::byte{0}},
      {std::byte{1}, std::byte{1}, std::byte{0xFF}, std::byte{0xFF}, std::byte{0xFF},
       std::byte{0xFF}},
  };
  for (const auto& stream : streams) {
    // A stream that has ended cannot serve the next case, so each gets its own engine and session.
    RecordingEngine other;
    ProberSession fresh(other, {});
    Drain(fresh);
    EXPECT_FALSE(fresh.Feed(stream));
    const Written written = Drain(fresh);
    // The client is still told why: the error is written although feeding returned false.
    ASSERT_EQ(written.errors.size(), 1u);
    EXPECT_NE(written.errors[0].code, WireError::kNone);
    EXPECT_TRUE(other.sent.empty());
  }
}

// As fast as ping lets an ordinary user: 3 at once, then one every 2 ms.
TEST_F(ProberSessionTest, HoldsBackWhatGoesBeyondTheRateAndSendsItAsTimePasses) {
  const std::uint32_t burst = kOrdinaryLimits.burst;
  // The times below follow from these two values: 500 a second is one every 2 ms. If the ordinary
  // limits change, this stops the test before it compares wrong times.
  ASSERT_EQ(burst, 3u);
  ASSERT_EQ(kOrdinaryLimits.rate, 500u);
  const std::size_t asked = burst + 50;
  std::vector<std::byte> bytes;
  for (std::uint64_t id = 1; id <= asked; ++id) {
    wire::AppendEchoRequest(bytes, Request(id));
  }
  ASSERT_TRUE(session.Feed(bytes));
  // The burst leaves during the feed itself, without a step; the other 50 are held back.
  EXPECT_EQ(engine.sent.size(), burst);
  ASSERT_TRUE(session.NextWake());
  EXPECT_EQ(*session.NextWake() - engine.now, std::chrono::milliseconds(2));

  engine.now += std::chrono::milliseconds(1);
  session.Step();
  EXPECT_EQ(engine.sent.size(), burst) << "half an interval sends nothing";
  // Woken when it asks to be, it sends one every 2 ms: 10 in 20 ms.
  const EngineClock::time_point start = engine.now - std::chrono::milliseconds(1);
  // The clock stands 1 ms after the feed, so the first wake is 1 ms away and the later ones 2 ms
  // apart. `start` is set back to the moment of the feed, which makes ten sends take 20 ms.
  while (engine.sent.size() < burst + 10) {
    ASSERT_TRUE(session.NextWake());
    engine.now = *session.NextWake();
    session.Step();
  }
  EXPECT_EQ(engine.now - start, std::chrono::milliseconds(20));
  // The engine reports no deadline, so the session asks to be woken only while echoes are held
  // back, and the loop ends with the last of them: 50 times 2 ms is 100 ms.
  while (session.NextWake()) {
    engine.now = *session.NextWake();
    session.Step();
  }
  EXPECT_EQ(engine.sent.size(), asked);
  EXPECT_EQ(engine.now - start, std::chrono::milliseconds(100));
  EXPECT_TRUE(Drain(session).errors.empty());

  // The burst again, and no more, once the client paused.
  engine.now += std::chrono::seconds(10);
  bytes.clear();
  // Ten seconds at this rate would be worth 5000 echoes, but the allowance stops at the burst: of
  // these four, three go at once. With 53 unanswered already, they stay below the outstanding
  // limit, so none is refused as busy.
  for (std::uint64_t id = asked + 1; id <= asked + burst + 1; ++id) {
    wire::AppendEchoRequest(bytes, Request(id));
  }
  ASSERT_TRUE(session.Feed(bytes));
  EXPECT_EQ(engine.sent.size(), asked + burst);
}

TEST_F(ProberSessionTest, RefusesAsBusyBeyondItsOutstandingEchoesAndSaysWhichLimit) {
  std::vector<std::byte> bytes;
  const std::uint64_t limit = kOrdinaryLimits.outstanding;
  // Of 103 requests, 3 are sent, 97 wait for the rate and 3 are refused.
  for (std::uint64_t id = 1; id <= limit + 3; ++id) {
    wire::AppendEchoRequest(bytes, Request(id));
  }
  ASSERT_TRUE(session.Feed(bytes));
  Written written = Drain(session);
  ASSERT_EQ(written.errors.size(), 3u);
  for (const auto& error : written.errors) {
    EXPECT_EQ(error.code, WireError::kBusy);
    // The refused ones are the last to come; those accepted before them keep their places.
    EXPECT_GT(error.id, limit);
    EXPECT_NE(error.text.find("100 echoes outstanding"), std::string_view::npos) << error.text;
    EXPECT_NE(error.text.find("outstanding="), std::string_view::npos) << error.text;
  }
  // Sent or waiting alike count; an answer makes room for one more.
  EXPECT_EQ(engine.sent.size(), kOrdinaryLimits.burst);
  // One answer leaves 99, so the first of the next two requests is taken and the second refused.
  // The clock has not moved, so the rate sends nothing meanwhile.
  engine.Reply(1, {});
  session.Step();
  bytes.clear();
  wire::AppendEchoRequest(bytes, Request(limit + 4));
  wire::AppendEchoRequest(bytes, Request(limit + 5));
  ASSERT_TRUE(session.Feed(bytes));
  written = Drain(session);
  ASSERT_EQ(written.errors.size(), 1u);
  EXPECT_EQ(written.errors[0].id, limit + 5);
}

TEST(ProberSessionLimits, WhatTheAdministratorGrantsIsWhatTheSessionKeeps) {
  RecordingEngine engine;
  // Rate, burst and outstanding. The last is far above the 300 requests below, so only the first
  // two shape the result.
  const ProberLimits granted{1000, 200, 5000};
  ProberSession session(engine, {}, granted);
  const Written hello = Drain(session);
  ASSERT_EQ(hello.hellos, 1);
  EXPECT_EQ(hello.hello.rate, 1000u);
  EXPECT_EQ(hello.hello.burst, 200u);
  std::vector<std::byte> bytes;
  for (std::uint64_t id = 1; id <= 300; ++id) {
    wire::AppendEchoRequest(bytes, Request(id));
  }
  ASSERT_TRUE(session.Feed(bytes));
  EXPECT_EQ(engine.sent.size(), 200u);
  // 50 ms at 1000 a second allows 50 more, which makes 250; the remaining 50 are still held back,
  // not refused.
  engine.now += std::chrono::milliseconds(50);
  session.Step();
  EXPECT_EQ(engine.sent.size(), 250u);
  EXPECT_TRUE(Drain(session).errors.empty());
}

TEST(ProberSessionLimits, RefusesAsBusyWhatWouldHoldMoreReplyRoomThanItKeeps) {
  // However many echoes the administrator grants.
  RecordingEngine engine;
  ProberSession session(engine, {}, kMostLimits);
  Drain(session);
  const std::size_t each = kMaxEchoPayload;
  // Rounded down, so this many full-size echoes fit and one more does not.
  const std::size_t fit = kMaxReplyBytes / each;
  std::vector<std::byte> bytes;
  for (std::uint64_t id = 1; id <= fit + 1; ++id) {
    wire::EchoRequestMessage message = Request(id);
    // The payload has to be this large too, since reply room is cut to the payload's size and a
    // small echo would reserve little.
    message.payload_size = static_cast<std::uint32_t>(each);
    message.reply_capacity = static_cast<std::uint32_t>(each);
    wire::AppendEchoRequest(bytes, message);
  }
  ASSERT_TRUE(session.Feed(bytes));
  Written written = Drain(session);
  ASSERT_EQ(written.errors.size(), 1u);
  EXPECT_EQ(written.errors[0].id, fit + 1);
  EXPECT_EQ(written.errors[0].code, WireError::kBusy);
  EXPECT_NE(written.errors[0].text.find("reply room"), std::string_view::npos);

  // An answered echo gives its room back.
  const std::vector<std::byte> echoed(8);
  // Eight bytes come back, yet the room freed must be enough for another full-size echo.
  engine.Reply(1, echoed);
  session.Step();
  bytes.clear();
  wire::EchoRequestMessage again = Request(fit + 2);
  again.payload_size = static_cast<std::uint32_t>(each);
  again.reply_capacity = static_cast<std::uint32_t>(each);
  wire::AppendEchoRequest(bytes, again);
  ASSERT_TRUE(session.Feed(bytes));
  written = Drain(session);
  // The one outcome is that of the answered echo; the new request shows only by the absence of an
  // error.
  EXPECT_EQ(written.outcomes.size(), 1u);
  EXPECT_TRUE(written.errors.empty());
}

TEST_F(ProberSessionTest, ACancelledProbeIsNeverSentOrAnswered) {
  std::vector<std::byte> bytes;
  // One more than the burst, so that the last is held back when its cancel arrives in the same
  // feed.
  for (std::uint64_t id = 1; id <= kOrdinaryLimits.burst + 1; ++id) {
    wire::AppendEchoRequest(bytes, Request(id));
  }
  wire::AppendCancel(bytes, 1);                          // sent: the engine forgets it
  wire::AppendCancel(bytes, kOrdinaryLimits.burst + 1);  // still held back: never sent
  wire::AppendCancel(bytes, 999);                        // unknown: nothing to do
  ASSERT_TRUE(session.Feed(bytes));
  // The engine hears of one cancel alone: the held-back echo never had an engine id, and 999
  // belongs to no probe.
  EXPECT_EQ(engine.cancelled, std::vector<ProbeId>{1});
  // A second would let the held-back echo go if it were still queued, so the unchanged count shows
  // that it was dropped.
  engine.now += std::chrono::seconds(1);
  session.Step();
  EXPECT_EQ(engine.sent.size(), kOrdinaryLimits.burst);
  EXPECT_TRUE(Drain(session).errors.empty());
}

}  // namespace
}  // namespace quarnel::prober
