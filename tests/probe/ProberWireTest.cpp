// The messages between the front ends and the prober: what one end writes
// the other reads back whole, and nothing that is cut short, padded, of
// another version or out of range is taken.
#include <gtest/gtest.h>

#include <vector>

#include "TestAddress.h"
#include "probe/packet/EchoSizes.h"
#include "probe/wire/ProberWire.h"
#include "rules/IcmpStatusCodes.h"

namespace quarnel::wire {
namespace {

// Writes messages with the Append functions, splits the bytes with NextFrame and hands each body
// to its Read function. The Append functions add to the end of a vector, so several frames can
// share one, and a frame's size tells where the next begins. NextFrame judges only the header and
// whether the frame is whole; the readers judge the body, and RequestFault judges whether a
// request that reads well may be sent. The tests follow that order, first with good bytes and then
// with damaged ones.
std::vector<std::byte> Bytes(std::initializer_list<int> values) {
  std::vector<std::byte> bytes;
  for (const int v : values) {
    bytes.push_back(static_cast<std::byte>(v));
  }
  return bytes;
}

// A request whose fields all differ from one another, so that two swapped fields do not read back
// as equal. The eight bytes of the id differ too, which shows a wrong byte order. The data is
// shorter than payload_size, which is allowed.
EchoRequestMessage SampleRequest() {
  // Static because the message holds only a view of these bytes, which must outlive this function.
  static const std::vector<std::byte> data = Bytes({1, 2, 3, 4, 5});
  EchoRequestMessage message;
  message.id = 0x0102030405060708;
  message.destination = Address("fe80::1%1");
  message.payload_size = 1452;
  message.dont_fragment = true;
  message.ttl = 7;
  message.tos = 0xB8;
  message.timeout_ms = 1500;
  message.reply_capacity = 64;
  message.data = data;
  return message;
}

// The single frame in `bytes`, which must be whole and end there.
Frame OnlyFrame(const std::vector<std::byte>& bytes) {
  const Frame frame = NextFrame(bytes);
  // The ASSERT macros need a function that returns void, so a bad frame is recorded here and still
  // handed back to the caller.
  EXPECT_TRUE(frame.complete);
  EXPECT_EQ(frame.size, bytes.size());
  return frame;
}

TEST(ProberWire, AnEchoRequestReadsBackAsItWasWritten) {
  // Each flag on its own, so that one cannot stand for the other.
  for (const auto& [destination, stamp] :
       {std::pair{"192.0.2.10", false}, std::pair{"fe80::1%1", true}}) {
    // The first pass sends an IPv4 address with only dont_fragment set, the second a scoped IPv6
    // address with only transmit_stamp set.
    EchoRequestMessage sent = SampleRequest();
    sent.destination = Address(destination);
    sent.dont_fragment = !stamp;
    sent.transmit_stamp = stamp;
    std::vector<std::byte> bytes;
    AppendEchoRequest(bytes, sent);
    const Frame frame = OnlyFrame(bytes);
    // The readers get the body alone, so the type in the header has to be checked apart from them.
    EXPECT_EQ(frame.type, static_cast<std::uint8_t>(FrameType::kEchoRequest));
    const std::optional<EchoRequestMessage> read = ReadEchoRequest(frame.body);
    ASSERT_TRUE(read) << destination;
    EXPECT_EQ(read->id, sent.id);
    EXPECT_EQ(read->destination, sent.destination);
    EXPECT_EQ(read->payload_size, sent.payload_size);
    EXPECT_EQ(read->dont_fragment, !stamp);
    EXPECT_EQ(read->transmit_stamp, stamp);
    EXPECT_EQ(read->ttl, 7);
    EXPECT_EQ(read->tos, 0xB8);
    EXPECT_EQ(read->timeout_ms, 1500u);
    EXPECT_EQ(read->reply_capacity, 64u);
    // Compares the bytes themselves, since the two views lie in different buffers.
    EXPECT_TRUE(std::ranges::equal(read->data, sent.data));
  }
}

TEST(ProberWire, AnOutcomeReadsBackWithItsReporterAndEchoedData) {
  const std::vector<std::byte> echoed = Bytes({9, 8, 7});
  OutcomeMessage sent;
  sent.id = 42;
  sent.outcome.kind = EchoOutcomeKind::kTooBig;
  sent.outcome.status = IP_PACKET_TOO_BIG;
  sent.outcome.sent = true;
  sent.outcome.from = Address("198.51.100.1");
  sent.outcome.next_hop_mtu = 1400;
  sent.outcome.icmp_type = 3;
  sent.outcome.icmp_code = 4;
  // About 123 seconds; the count needs 27 bits, so a field of 16 or 24 bits would not bring it
  // back.
  sent.outcome.round_trip = std::chrono::microseconds(123456789);
  sent.outcome.error_number = 90;
  sent.outcome.reply_ttl = 61;
  sent.outcome.reply_tos = 4;
  sent.outcome.reply_dont_fragment = true;
  sent.outcome.send_stamped = true;
  // The size of the whole reply, though only three bytes of it travel in data: the two may differ
  // as long as data is not the larger.
  sent.outcome.reply_data_size = 1000;
  sent.data = echoed;
  std::vector<std::byte> bytes;
  AppendOutcome(bytes, sent);
  const std::optional<OutcomeMessage> read = ReadOutcome(OnlyFrame(bytes).body);
  ASSERT_TRUE(read);
  const EchoOutcome& o = read->outcome;
  EXPECT_EQ(read->id, 42u);
  EXPECT_EQ(o.kind, EchoOutcomeKind::kTooBig);
  EXPECT_EQ(o.status, IP_PACKET_TOO_BIG);
  EXPECT_TRUE(o.sent);
  // Left at its default above, so that the flags set beside it are shown not to spill into it.
  EXPECT_FALSE(o.too_big_locally);
  EXPECT_EQ(o.from, sent.outcome.from);
  EXPECT_EQ(o.next_hop_mtu, 1400u);
  EXPECT_EQ(o.icmp_type, 3);
  EXPECT_EQ(o.icmp_code, 4);
  EXPECT_EQ(o.round_trip, sent.outcome.round_trip);
  EXPECT_EQ(o.error_number, 90);
  EXPECT_EQ(o.reply_ttl, 61);
  EXPECT_EQ(o.reply_tos, 4);
  EXPECT_TRUE(o.reply_dont_fragment);
  // The send time was the kernel's, which link speeds count on.
  EXPECT_TRUE(o.send_stamped);
  EXPECT_EQ(o.reply_data_size, 1000u);
  EXPECT_TRUE(std::ranges::equal(read->data, echoed));

  // A refusal made at home has no reporter.
  OutcomeMessage refused;
  refused.id = 1;
  refused.outcome.kind = EchoOutcomeKind::kRefused;
  refused.outcome.refusal = Refusal::kNoSocket;
  // Without this the first outcome would still lead the buffer, and OnlyFrame would find a frame
  // that ends too early.
  bytes.clear();
  AppendOutcome(bytes, refused);
  const std::optional<OutcomeMessage> read_refusal = ReadOutcome(OnlyFrame(bytes).body);
  ASSERT_TRUE(read_refusal);
  EXPECT_FALSE(read_refusal->outcome.from);
  EXPECT_EQ(read_refusal->outcome.refusal, Refusal::kNoSocket);
}

// Puts three frames into one buffer and walks them by size, as a reader of a stream must.
TEST(ProberWire, HelloCancelAndErrorReadBack) {
  std::vector<std::byte> bytes;
  AppendHello(bytes, {0, 97, 1000, 200});
  AppendCancel(bytes, 77);
  AppendError(bytes, {5, WireError::kBadDestination, WireErrorText(WireError::kBadDestination)});

  const Frame hello = NextFrame(bytes);
  const std::optional<HelloMessage> h = ReadHello(hello.body);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->ipv4_error, 0u);
  EXPECT_EQ(h->ipv6_error, 97u);
  EXPECT_EQ(h->rate, 1000u);
  EXPECT_EQ(h->burst, 200u);

  // A frame's size covers its header as well as its body, so it is the distance to the next frame.
  const Frame cancel = NextFrame(std::span(bytes).subspan(hello.size));
  EXPECT_EQ(ReadCancel(cancel.body), 77u);

  const Frame error = NextFrame(std::span(bytes).subspan(hello.size + cancel.size));
  const std::optional<ErrorMessage> e = ReadError(error.body);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->id, 5u);
  EXPECT_EQ(e->code, WireError::kBadDestination);
  EXPECT_EQ(e->text, WireErrorText(WireError::kBadDestination));
  // No byte is left between the frames or after the last.
  EXPECT_EQ(hello.size + cancel.size + error.size, bytes.size());
}

TEST(ProberWire, AFrameIsTakenOnlyWhole) {
  std::vector<std::byte> bytes;
  AppendCancel(bytes, 1);
  // Runs from an empty buffer to one byte short of whole. Each cut is incomplete without being an
  // error, which tells a caller to wait for more bytes and not to give up the stream.
  for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
    const Frame frame = NextFrame(std::span(bytes).first(cut));
    EXPECT_FALSE(frame.complete) << cut;
    EXPECT_EQ(frame.error, WireError::kNone) << cut;
  }
  // What follows a frame is the next frame's, not this one's.
  bytes.push_back(std::byte{kVersion});
  EXPECT_EQ(NextFrame(bytes).size, bytes.size() - 1);
}

TEST(ProberWire, AnotherVersionOrAnOverlongFrameEndsTheStream) {
  // A header is the version, the type and four length bytes with the highest first: here version
  // 2, type 1 and a body of 8 bytes.
  EXPECT_EQ(NextFrame(Bytes({2, 1, 0, 0, 0, 8})).error, WireError::kBadVersion);
  // The version is judged as soon as its one byte is there, without waiting for the rest of the
  // header.
  EXPECT_EQ(NextFrame(Bytes({0})).error, WireError::kBadVersion);
  // Refused from its header alone, before a byte of its body is held.
  EXPECT_EQ(NextFrame(Bytes({1, 1, 0x7F, 0xFF, 0xFF, 0xFF})).error, WireError::kTooLong);
  // The limit itself is allowed: with the header alone such a frame is merely incomplete. The
  // casts to int are needed because Bytes takes ints and braces do not narrow.
  const std::uint32_t longest = kMaxBodySize;
  const Frame at_limit = NextFrame(
      Bytes({1, 1, static_cast<int>(longest >> 24), static_cast<int>((longest >> 16) & 0xFF),
             static_cast<int>((longest >> 8) & 0xFF), static_cast<int>(longest & 0xFF)}));
  EXPECT_EQ(at_limit.error, WireError::kNone);
  EXPECT_FALSE(at_limit.complete);
}

// Every body cut short by one byte or more, or one byte too long, is refused
// by its reader; so are flags and codes that this version does not have.
TEST(ProberWire, ReadersRefuseBodiesThatDoNotAddUp) {
  std::vector<std::byte> request, outcome, hello, cancel, error;
  AppendEchoRequest(request, SampleRequest());
  OutcomeMessage o;
  o.id = 3;
  o.outcome.from = Address("2001:db8::1");
  // Matches the two echoed bytes below, so this outcome is valid until the size is lowered near
  // the end of the test.
  o.outcome.reply_data_size = 2;
  const std::vector<std::byte> echoed = Bytes({1, 2});
  o.data = echoed;
  AppendOutcome(outcome, o);
  AppendHello(hello, {});
  AppendCancel(cancel, 9);
  AppendError(error, {1, WireError::kBusy, "busy"});

  using Reader = bool (*)(std::span<const std::byte>);
  // Lambdas without captures convert to plain function pointers, which lets readers with different
  // result types share one table.
  const std::vector<std::pair<std::vector<std::byte>*, Reader>> cases = {
      {&request, [](std::span<const std::byte> b) { return ReadEchoRequest(b).has_value(); }},
      {&outcome, [](std::span<const std::byte> b) { return ReadOutcome(b).has_value(); }},
      {&hello, [](std::span<const std::byte> b) { return ReadHello(b).has_value(); }},
      {&cancel, [](std::span<const std::byte> b) { return ReadCancel(b).has_value(); }},
      {&error, [](std::span<const std::byte> b) { return ReadError(b).has_value(); }},
  };
  for (const auto& [frame, read] : cases) {
    std::vector<std::byte> body(frame->begin() + kFrameHeaderSize, frame->end());
    // The untouched body must read first; otherwise the refusals below could have another cause
    // than the cut.
    ASSERT_TRUE(read(body));
    for (std::size_t cut = 0; cut < body.size(); ++cut) {
      // Cuts inside the error text or the echoed bytes are refused too, so a reader must know how
      // long those parts should be and not just take what is left.
      EXPECT_FALSE(read(std::span(body).first(cut))) << "cut to " << cut;
    }
    body.push_back(std::byte{0});
    EXPECT_FALSE(read(body)) << "one byte too long";
  }

  // The flags byte of a request sits after id (8), family (1), address (16),
  // scope (4), TTL and TOS.
  std::vector<std::byte> flags(request.begin() + kFrameHeaderSize, request.end());
  // The offset comes to 31. The bit is added to the flags already set, so only the unknown one can
  // cause the refusal. Each damaged body here is a fresh copy with a single byte changed.
  flags[8 + 1 + 16 + 4 + 2] |= std::byte{0x80};
  EXPECT_FALSE(ReadEchoRequest(flags));
  std::vector<std::byte> family(request.begin() + kFrameHeaderSize, request.end());
  // Offset 8 is the first byte after the id, which in a request is the family, in an outcome the
  // kind and in an error the code.
  family[8] = std::byte{5};
  EXPECT_FALSE(ReadEchoRequest(family));
  std::vector<std::byte> kind(outcome.begin() + kFrameHeaderSize, outcome.end());
  kind[8] = std::byte{99};
  EXPECT_FALSE(ReadOutcome(kind));
  // More echoed bytes than the reply carried cannot be.
  std::vector<std::byte> more;
  // The data still holds two bytes. AppendOutcome writes the mismatch as given, and it is the
  // reader that refuses it.
  o.outcome.reply_data_size = 1;
  AppendOutcome(more, o);
  EXPECT_FALSE(ReadOutcome(std::span(more).subspan(kFrameHeaderSize)));
  std::vector<std::byte> code(error.begin() + kFrameHeaderSize, error.end());
  code[8] = std::byte{0};
  EXPECT_FALSE(ReadError(code));
}

TEST(ProberWire, RequestsToNoSingleHostOrOfImpossibleSizeAreRefused) {
  struct Case {
    const char* destination;
    std::uint32_t payload;
    std::uint32_t reply;
    std::size_t data;
    WireError fault;
  };
  // Each size limit is tried at its last good value and one above it, with a separate payload
  // limit for each family. The last row offers five data bytes for a payload of four, while the
  // first shows that fewer data bytes than payload are fine.
  const Case cases[] = {
      {"192.0.2.1", 56, 56, 5, WireError::kNone},
      {"2001:db8::1", 56, 0, 0, WireError::kNone},
      {"0.0.0.0", 56, 0, 0, WireError::kBadDestination},
      {"255.255.255.255", 56, 0, 0, WireError::kBadDestination},
      {"224.0.0.1", 56, 0, 0, WireError::kBadDestination},
      {"239.255.255.250", 56, 0, 0, WireError::kBadDestination},
      {"::", 56, 0, 0, WireError::kBadDestination},
      {"ff02::1", 56, 0, 0, WireError::kBadDestination},
      {"::ffff:192.0.2.1", 56, 0, 0, WireError::kBadDestination},
      {"192.0.2.1", kMaxEchoPayload, kMaxEchoPayload, 0, WireError::kNone},
      {"192.0.2.1", kMaxEchoPayload + 1, 0, 0, WireError::kBadSize},
      {"192.0.2.1", 56, kMaxEchoPayload + 1, 0, WireError::kBadSize},
      {"2001:db8::1", kMaxEcho6Payload, 0, 0, WireError::kNone},
      {"2001:db8::1", kMaxEcho6Payload + 1, 0, 0, WireError::kBadSize},
      {"192.0.2.1", 4, 0, 5, WireError::kBadSize},
  };
  // Must hold at least as many bytes as the largest data column, 5, because first() may not go
  // past the end.
  const std::vector<std::byte> data(8);
  for (const Case& c : cases) {
    EchoRequestMessage message;
    message.id = 1;
    message.destination = Address(c.destination);
    message.payload_size = c.payload;
    message.reply_capacity = c.reply;
    message.data = std::span(data).first(c.data);
    // Comparing the fault and not just success shows which rule refused the request.
    EXPECT_EQ(RequestFault(message), c.fault) << c.destination << " " << c.payload;
  }
}

}  // namespace
}  // namespace quarnel::wire
