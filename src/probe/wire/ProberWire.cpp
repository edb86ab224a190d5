/*
 * Turns messages into framed bytes and back, for both ends of the prober's connection. A frame is
 * a version byte, a type byte and a four-byte body length, then the body, with numbers sent high
 * byte first. The Append functions build one through FrameWriter, which fills in the length when
 * it is destroyed; NextFrame cuts a frame off a buffer, and the Read function for its type parses
 * the body through BodyReader. Each Append and Read pair must name the same fields in the same
 * order, as nothing in the body marks them. RequestFault then judges the values of a request that
 * parsed.
 */
#include "probe/wire/ProberWire.h"

#include <algorithm>
#include <limits>

#include "probe/packet/EchoSizes.h"

namespace quarnel::wire {
namespace {

constexpr std::uint8_t kRequestDontFragment = 1;
constexpr std::uint8_t kRequestTransmitStamp = 2;
// The bits a request may carry: 3 asks for both options, and ReadEchoRequest refuses 4 or above. A
// new flag has to be added here too.
constexpr std::uint8_t kRequestFlags = kRequestDontFragment | kRequestTransmitStamp;
constexpr std::uint8_t kOutcomeSent = 1;
constexpr std::uint8_t kOutcomeTooBigLocally = 2;
constexpr std::uint8_t kOutcomeReplyDontFragment = 4;
constexpr std::uint8_t kOutcomeHasFrom = 8;
constexpr std::uint8_t kOutcomeSendStamped = 16;
// All five bits together make 31, and ReadOutcome refuses anything beyond them. An outcome that
// was sent and has a source address, with no other flag, carries 1 + 8 = 9.
constexpr std::uint8_t kOutcomeFlags = kOutcomeSent | kOutcomeTooBigLocally |
                                       kOutcomeReplyDontFragment | kOutcomeHasFrom |
                                       kOutcomeSendStamped;

// Appends one frame: its header now, its length once the body is written.
class FrameWriter {
 public:
  // The frame's start is kept as an index, since a pointer into the vector would not survive its
  // growth. The length is left as four zero bytes until the destructor runs, so the frame is not
  // fit to send while its writer lives, and nothing else may be appended to `out` meanwhile.
  FrameWriter(std::vector<std::byte>& out, FrameType type) : out_(out), start_(out.size()) {
    out_.push_back(std::byte{kVersion});
    out_.push_back(static_cast<std::byte>(type));
    U32(0);
  }
  // Writes the body's length over the zeros, high byte first. A cancel frame is 14 bytes long, 6
  // of them header, so its length bytes become 0, 0, 0, 8.
  ~FrameWriter() {
    const std::size_t length = out_.size() - start_ - kFrameHeaderSize;
    for (int i = 0; i < 4; ++i) {
      out_[start_ + 2 + static_cast<std::size_t>(i)] =
          static_cast<std::byte>((length >> (24 - 8 * i)) & 0xFF);
    }
  }
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  void U8(std::uint8_t value) { out_.push_back(static_cast<std::byte>(value)); }
  // Each wider write is made of two narrower ones, high half first: 0x1234 goes out as 0x12, 0x34
  // on a machine of either byte order.
  void U16(std::uint16_t value) {
    U8(static_cast<std::uint8_t>(value >> 8));
    U8(static_cast<std::uint8_t>(value));
  }
  void U32(std::uint32_t value) {
    U16(static_cast<std::uint16_t>(value >> 16));
    U16(static_cast<std::uint16_t>(value));
  }
  void U64(std::uint64_t value) {
    U32(static_cast<std::uint32_t>(value >> 32));
    U32(static_cast<std::uint32_t>(value));
  }
  void Bytes(std::span<const std::byte> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
  // The first byte tells the reader how much follows: an IPv4 address takes 5 bytes in all, an
  // IPv6 one 21, as it also carries its scope id.
  void Address(const IpAddress& address) {
    U8(address.IsV4() ? 4 : 6);
    Bytes(std::as_bytes(std::span(address.bytes).first(address.IsV4() ? 4 : 16)));
    if (address.IsV6()) {
      U32(address.scope_id);
    }
  }

 private:
  std::vector<std::byte>& out_;
  std::size_t start_;
};

// Reads fields off a body; once a read runs past its end, every later one
// fails too, and the caller looks only at ok() at the end.
class BodyReader {
 public:
  explicit BodyReader(std::span<const std::byte> body) : rest_(body) {}

  bool ok() const { return ok_; }
  // Whether the body was read to its last byte and no further.
  bool Done() const { return ok_ && rest_.empty(); }

  // Gives 0 once the body has run out, so a value means nothing until ok() or Done() has been
  // checked.
  std::uint8_t U8() {
    const std::span<const std::byte> taken = Take(1);
    return taken.empty() ? 0 : std::to_integer<std::uint8_t>(taken[0]);
  }
  std::uint16_t U16() {
    // The high half is read in a statement of its own because C++ does not fix the order in which
    // the operands of | are evaluated; two reads in one expression could come out swapped. The
    // same holds for the wider reads.
    const std::uint16_t high = U8();
    return static_cast<std::uint16_t>((high << 8) | U8());
  }
  std::uint32_t U32() {
    const std::uint32_t high = U16();
    return (high << 16) | U16();
  }
  std::uint64_t U64() {
    const std::uint64_t high = U32();
    return (high << 32) | U32();
  }
  // Returns a view into the body, not a copy. Comparing `count` with what is left, with no sum of
  // offsets, keeps a huge length from overflowing. After a failure even a count of zero gives
  // nothing and leaves the reader failed.
  std::span<const std::byte> Take(std::size_t count) {
    if (!ok_ || count > rest_.size()) {
      ok_ = false;
      return {};
    }
    const std::span<const std::byte> taken = rest_.first(count);
    rest_ = rest_.subspan(count);
    return taken;
  }
  std::optional<IpAddress> Address() {
    const std::uint8_t family = U8();
    // Any other family byte leaves the address's length unknown, so the whole reader is marked as
    // failed.
    if (family != 4 && family != 6) {
      ok_ = false;
      return std::nullopt;
    }
    IpAddress address;
    address.family = family == 4 ? AddressFamily::kIPv4 : AddressFamily::kIPv6;
    const std::span<const std::byte> bytes = Take(family == 4 ? 4 : 16);
    std::transform(bytes.begin(), bytes.end(), address.bytes.begin(),
                   [](std::byte b) { return std::to_integer<std::uint8_t>(b); });
    if (family == 6) {
      address.scope_id = U32();
    }
    // Catches an address cut short: Take then gave an empty span and the copy above did nothing.
    if (!ok_) {
      return std::nullopt;
    }
    return address;
  }

 private:
  std::span<const std::byte> rest_;
  bool ok_ = true;
};

}  // namespace

std::string_view WireErrorText(WireError error) {
  switch (error) {
    case WireError::kNone:
      return "no error";
    case WireError::kMalformed:
      return "malformed message";
    case WireError::kUnknownType:
      return "unknown message type";
    case WireError::kBadVersion:
      return "unsupported message version";
    case WireError::kTooLong:
      return "message too long";
    case WireError::kBadDestination:
      return "refused destination: unspecified, broadcast, multicast or IPv4-mapped";
    case WireError::kBadSize:
      return "size out of range for one echo of the family";
    case WireError::kBusy:
      return "too many echoes waiting: sent faster than the prober's rate";
  }
  // Reached only for a value outside the enum, which a cast can produce.
  return "unknown error";
}

// Has three results: an error, after which the stream cannot be followed; neither error nor
// complete, which means more bytes are needed; or a complete frame. The body is a view into
// `buffer`, valid until that changes, and `size` is what the caller must drop to reach the next
// frame. The type is not checked here.
Frame NextFrame(std::span<const std::byte> buffer) {
  Frame frame;
  if (buffer.empty()) {
    return frame;
  }
  // The version is judged from the first byte alone, without waiting for the rest of the header.
  if (std::to_integer<std::uint8_t>(buffer[0]) != kVersion) {
    frame.error = WireError::kBadVersion;
    return frame;
  }
  if (buffer.size() < kFrameHeaderSize) {
    return frame;
  }
  BodyReader header(buffer.subspan(1, kFrameHeaderSize - 1));
  frame.type = header.U8();
  const std::uint32_t length = header.U32();
  // Checked before waiting for the body, so that an absurd length is refused at once and does not
  // make the caller buffer toward it.
  if (length > kMaxBodySize) {
    frame.error = WireError::kTooLong;
    return frame;
  }
  // The subtraction cannot wrap, since the header is known to be there. With a length of 8, 13
  // bytes leave 7 and the frame is incomplete; 14 bytes complete it.
  if (buffer.size() - kFrameHeaderSize < length) {
    return frame;
  }
  frame.complete = true;
  frame.body = buffer.subspan(kFrameHeaderSize, length);
  frame.size = kFrameHeaderSize + length;
  return frame;
}

void AppendEchoRequest(std::vector<std::byte>& out, const EchoRequestMessage& message) {
  FrameWriter frame(out, FrameType::kEchoRequest);
  frame.U64(message.id);
  frame.Address(message.destination);
  frame.U8(message.ttl);
  frame.U8(message.tos);
  frame.U8(static_cast<std::uint8_t>((message.dont_fragment ? kRequestDontFragment : 0) |
                                     (message.transmit_stamp ? kRequestTransmitStamp : 0)));
  // The size goes out as asked, even where the data below is cut, so a size past the limit is
  // still refused by RequestFault and not quietly shortened.
  frame.U32(message.payload_size);
  frame.U32(message.timeout_ms);
  frame.U32(message.reply_capacity);
  // The cut is at the IPv6 limit for both families, and the count written next is that of the cut
  // data, which keeps the two in step.
  const std::span<const std::byte> data =
      message.data.first(std::min<std::size_t>(message.data.size(), kMaxEcho6Payload));
  frame.U32(static_cast<std::uint32_t>(data.size()));
  frame.Bytes(data);
}

void AppendCancel(std::vector<std::byte>& out, std::uint64_t id) {
  FrameWriter frame(out, FrameType::kCancel);
  frame.U64(id);
}

void AppendHello(std::vector<std::byte>& out, const HelloMessage& message) {
  FrameWriter frame(out, FrameType::kHello);
  frame.U32(message.ipv4_error);
  frame.U32(message.ipv6_error);
  frame.U32(message.rate);
  frame.U32(message.burst);
}

void AppendOutcome(std::vector<std::byte>& out, const OutcomeMessage& message) {
  const EchoOutcome& outcome = message.outcome;
  FrameWriter frame(out, FrameType::kOutcome);
  frame.U64(message.id);
  frame.U8(static_cast<std::uint8_t>(outcome.kind));
  frame.U32(static_cast<std::uint32_t>(outcome.status));
  frame.U8(static_cast<std::uint8_t>(
      (outcome.sent ? kOutcomeSent : 0) | (outcome.too_big_locally ? kOutcomeTooBigLocally : 0) |
      (outcome.reply_dont_fragment ? kOutcomeReplyDontFragment : 0) |
      (outcome.from ? kOutcomeHasFrom : 0) | (outcome.send_stamped ? kOutcomeSendStamped : 0)));
  // The address is there only if its flag is set, and the reader relies on that flag to find the
  // fields behind it.
  if (outcome.from) {
    frame.Address(*outcome.from);
  }
  frame.U32(outcome.next_hop_mtu);
  frame.U8(outcome.icmp_type);
  frame.U8(outcome.icmp_code);
  // A negative time is sent as 0. Cast to unsigned, -1 would become the largest 64-bit value, and
  // ReadOutcome would refuse the whole message for it.
  frame.U64(static_cast<std::uint64_t>(std::max<std::int64_t>(0, outcome.round_trip.count())));
  frame.U32(static_cast<std::uint32_t>(outcome.error_number));
  frame.U8(static_cast<std::uint8_t>(outcome.refusal));
  frame.U8(outcome.reply_ttl);
  frame.U8(outcome.reply_tos);
  frame.U32(static_cast<std::uint32_t>(std::min<std::size_t>(outcome.reply_data_size, 0xFFFFFFFF)));
  const std::span<const std::byte> data =
      message.data.first(std::min<std::size_t>(message.data.size(), kMaxEcho6Payload));
  frame.U32(static_cast<std::uint32_t>(data.size()));
  frame.Bytes(data);
}

void AppendError(std::vector<std::byte>& out, const ErrorMessage& message) {
  FrameWriter frame(out, FrameType::kError);
  frame.U64(message.id);
  frame.U8(static_cast<std::uint8_t>(message.code));
  // Cut to the length that ReadError accepts, as a longer text would cost the receiver the whole
  // error.
  const std::string_view text = message.text.substr(0, kMaxErrorText);
  frame.U16(static_cast<std::uint16_t>(text.size()));
  frame.Bytes(std::as_bytes(std::span(text.data(), text.size())));
}

// Reads all the fields first and judges once at the end, which the reader's lasting failure
// allows. The data is a view into `body`, so the message must not outlive the buffer.
std::optional<EchoRequestMessage> ReadEchoRequest(std::span<const std::byte> body) {
  BodyReader reader(body);
  EchoRequestMessage message;
  message.id = reader.U64();
  const std::optional<IpAddress> destination = reader.Address();
  message.ttl = reader.U8();
  message.tos = reader.U8();
  const std::uint8_t flags = reader.U8();
  message.payload_size = reader.U32();
  message.timeout_ms = reader.U32();
  message.reply_capacity = reader.U32();
  // If the count itself cannot be read it comes back as 0 with the reader already failed, so
  // Done() below still refuses the message.
  message.data = reader.Take(reader.U32());
  if (!reader.Done() || !destination || (flags & ~kRequestFlags) != 0) {
    return std::nullopt;
  }
  message.destination = *destination;
  message.dont_fragment = (flags & kRequestDontFragment) != 0;
  message.transmit_stamp = (flags & kRequestTransmitStamp) != 0;
  return message;
}

std::optional<std::uint64_t> ReadCancel(std::span<const std::byte> body) {
  BodyReader reader(body);
  const std::uint64_t id = reader.U64();
  return reader.Done() ? std::optional(id) : std::nullopt;
}

std::optional<HelloMessage> ReadHello(std::span<const std::byte> body) {
  BodyReader reader(body);
  HelloMessage message;
  message.ipv4_error = reader.U32();
  message.ipv6_error = reader.U32();
  message.rate = reader.U32();
  message.burst = reader.U32();
  return reader.Done() ? std::optional(message) : std::nullopt;
}

std::optional<OutcomeMessage> ReadOutcome(std::span<const std::byte> body) {
  BodyReader reader(body);
  OutcomeMessage message;
  EchoOutcome& outcome = message.outcome;
  message.id = reader.U64();
  const std::uint8_t kind = reader.U8();
  outcome.status = static_cast<std::int32_t>(reader.U32());
  const std::uint8_t flags = reader.U8();
  // Checked before going on because the flags decide whether an address comes next, and because
  // the kind must be in range before it is cast to the enum. A kind added after kLocalError would
  // be refused until this bound is moved.
  if ((flags & ~kOutcomeFlags) != 0 ||
      kind > static_cast<std::uint8_t>(EchoOutcomeKind::kLocalError)) {
    return std::nullopt;
  }
  outcome.kind = static_cast<EchoOutcomeKind>(kind);
  outcome.sent = (flags & kOutcomeSent) != 0;
  outcome.too_big_locally = (flags & kOutcomeTooBigLocally) != 0;
  outcome.reply_dont_fragment = (flags & kOutcomeReplyDontFragment) != 0;
  outcome.send_stamped = (flags & kOutcomeSendStamped) != 0;
  if ((flags & kOutcomeHasFrom) != 0) {
    outcome.from = reader.Address();
    if (!outcome.from) {
      return std::nullopt;
    }
  }
  outcome.next_hop_mtu = reader.U32();
  outcome.icmp_type = reader.U8();
  outcome.icmp_code = reader.U8();
  const std::uint64_t round_trip = reader.U64();
  outcome.error_number = static_cast<int>(reader.U32());
  const std::uint8_t refusal = reader.U8();
  outcome.reply_ttl = reader.U8();
  outcome.reply_tos = reader.U8();
  outcome.reply_data_size = reader.U32();
  message.data = reader.Take(reader.U32());
  // The round trip must fit the signed count it is stored in, the refusal must be a known one, and
  // there cannot be more reply data than the size reported for it. Less is fine, as when the
  // client's buffer was smaller than the reply.
  if (!reader.Done() ||
      round_trip > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
      refusal > static_cast<std::uint8_t>(Refusal::kBadSize) ||
      message.data.size() > outcome.reply_data_size) {
    return std::nullopt;
  }
  outcome.round_trip = std::chrono::microseconds(static_cast<std::int64_t>(round_trip));
  outcome.refusal = static_cast<Refusal>(refusal);
  return message;
}

std::optional<ErrorMessage> ReadError(std::span<const std::byte> body) {
  BodyReader reader(body);
  ErrorMessage message;
  message.id = reader.U64();
  const std::uint8_t code = reader.U8();
  const std::span<const std::byte> text = reader.Take(reader.U16());
  // A code of 0 is refused too, since an error message has to name an error.
  if (!reader.Done() || code == 0 || code > static_cast<std::uint8_t>(WireError::kBusy) ||
      text.size() > kMaxErrorText) {
    return std::nullopt;
  }
  message.code = static_cast<WireError>(code);
  // Still a view into the body: whoever keeps the text longer than the frame has to copy it.
  message.text = std::string_view(reinterpret_cast<const char*>(text.data()), text.size());
  return message;
}

// Gets the id even from a body whose later fields do not parse, so that an error can name the
// probe. A body under 8 bytes gives 0, which matches no probe of ProberEchoEngine, whose ids start
// at 1.
std::uint64_t LeadingId(std::span<const std::byte> body) {
  BodyReader reader(body);
  const std::uint64_t id = reader.U64();
  return reader.ok() ? id : 0;
}

// Applies to a request that has already parsed, and reports a bad destination ahead of a bad size
// when both are wrong. The limit depends on the destination's family. Data shorter than
// payload_size is accepted; longer data is not.
WireError RequestFault(const EchoRequestMessage& message) {
  if (IsRefusedDestination(message.destination)) {
    return WireError::kBadDestination;
  }
  const std::size_t largest = MaxEchoPayload(message.destination.family);
  if (message.payload_size > largest || message.reply_capacity > largest ||
      message.data.size() > message.payload_size) {
    return WireError::kBadSize;
  }
  return WireError::kNone;
}

}  // namespace quarnel::wire
