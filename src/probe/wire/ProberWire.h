// The messages between a front end and quarnel-prober, the small program that
// alone holds the capability to open raw ICMP sockets. Both ends use these
// functions only; none of them touches a descriptor.
//
// Every message is a frame: a version byte, a type byte and the body's length
// (32 bits, big-endian), then the body. Numbers are big-endian, addresses a
// family byte (4 or 6) followed by 4 or 16 bytes and, for IPv6, the 32-bit
// scope. A reader takes a body only when it is exactly as long as its fields
// say, and never reads past what it was given.
//
// Version 1:
//   client -> prober
//     0x01 echo request  id:64 address ttl:8 tos:8 flags:8 (bit 0 don't
//                        fragment, 1 transmit stamp asked for, the rest
//                        zero) payload_size:32
//                        timeout_ms:32 reply_capacity:32 data_length:32 data
//     0x02 cancel        id:64
//   prober -> client
//     0x81 hello         ipv4_error:32 ipv6_error:32 rate:32 burst:32
//     0x82 outcome       id:64 kind:8 status:32 flags:8 (bit 0 sent, 1 too big
//                        locally, 2 reply had DF, 3 has from, 4 send time
//                        from the kernel's transmit stamp) [from address]
//                        next_hop_mtu:32 icmp_type:8 icmp_code:8
//                        round_trip_us:64 error_number:32 refusal:8
//                        reply_ttl:8 reply_tos:8 reply_data_size:32
//                        data_length:32 data
//     0x83 error         id:64 (0: about no probe) code:8 text_length:16 text
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "probe/address/IpAddress.h"
#include "probe/engine/EchoEngine.h"

namespace quarnel::wire {

inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kFrameHeaderSize = 6;
// Room for the largest echo payload and every field beside it; a longer
// frame is refused before any of it is buffered.
inline constexpr std::size_t kMaxBodySize = 65536 + 256;
inline constexpr std::size_t kMaxErrorText = 200;

enum class FrameType : std::uint8_t {
  kEchoRequest = 0x01,
  kCancel = 0x02,
  kHello = 0x81,
  kOutcome = 0x82,
  kError = 0x83,
};

enum class WireError : std::uint8_t {
  kNone = 0,
  kMalformed = 1,       // a body whose fields do not add up, or out of range
  kUnknownType = 2,     // a frame of a type this end does not take
  kBadVersion = 3,      // a frame of another version
  kTooLong = 4,         // a frame longer than kMaxBodySize
  kBadDestination = 5,  // unspecified, broadcast, multicast or IPv4-mapped
  kBadSize = 6,         // a payload one datagram of the family cannot carry
  kBusy = 7,            // more waiting than the prober keeps: sent too fast
};

// What the sentence of an error code is, for the error frame and for a log.
std::string_view WireErrorText(WireError error);

// The first whole frame at the start of `buffer`.
struct Frame {
  // kNone with `complete` false: more bytes are needed. Any other error ends
  // the stream, as no frame boundary can be trusted after it.
  WireError error = WireError::kNone;
  bool complete = false;
  std::uint8_t type = 0;
  std::span<const std::byte> body;
  std::size_t size = 0;  // header and body: what to drop from the buffer
};
Frame NextFrame(std::span<const std::byte> buffer);

struct EchoRequestMessage {
  std::uint64_t id = 0;
  IpAddress destination;
  std::uint32_t payload_size = 0;
  bool dont_fragment = false;
  bool transmit_stamp = false;
  std::uint8_t ttl = 64;
  std::uint8_t tos = 0;
  std::uint32_t timeout_ms = 0;
  // How many bytes of a reply's echoed data to send back.
  std::uint32_t reply_capacity = 0;
  // The payload's first bytes; the rest are zeros. A view into the frame.
  std::span<const std::byte> data;
};

struct HelloMessage {
  // 0, or the errno with which the prober's socket of the family was refused.
  std::uint32_t ipv4_error = 0;
  std::uint32_t ipv6_error = 0;
  // The sending rate the prober grants one client: echoes per second, and
  // how many may go at once before it holds them back.
  std::uint32_t rate = 0;
  std::uint32_t burst = 0;
};

struct OutcomeMessage {
  std::uint64_t id = 0;
  EchoOutcome outcome;
  // The reply's echoed data, as much as the request asked for. A view.
  std::span<const std::byte> data;
};

struct ErrorMessage {
  std::uint64_t id = 0;
  WireError code = WireError::kNone;
  std::string_view text;  // a view into the frame
};

// Writers append one whole frame to `out`. The outcome's data is cut to what
// a frame carries; an error's text to kMaxErrorText.
void AppendEchoRequest(std::vector<std::byte>& out, const EchoRequestMessage& message);
void AppendCancel(std::vector<std::byte>& out, std::uint64_t id);
void AppendHello(std::vector<std::byte>& out, const HelloMessage& message);
void AppendOutcome(std::vector<std::byte>& out, const OutcomeMessage& message);
void AppendError(std::vector<std::byte>& out, const ErrorMessage& message);

// Readers of a frame's body (of the matching type): nothing when it is
// malformed. They check the encoding only; RequestFault judges a request.
std::optional<EchoRequestMessage> ReadEchoRequest(std::span<const std::byte> body);
std::optional<std::uint64_t> ReadCancel(std::span<const std::byte> body);
std::optional<HelloMessage> ReadHello(std::span<const std::byte> body);
std::optional<OutcomeMessage> ReadOutcome(std::span<const std::byte> body);
std::optional<ErrorMessage> ReadError(std::span<const std::byte> body);
// The probe id at the start of a body that could not be read otherwise, so
// that the error about it names the probe (0 when even that is missing).
std::uint64_t LeadingId(std::span<const std::byte> body);

// Why the prober will not send a request that reads well: kNone, a bad
// destination, or a size out of the family's range (payload, reply
// capacity, or data longer than the payload).
WireError RequestFault(const EchoRequestMessage& message);

}  // namespace quarnel::wire
