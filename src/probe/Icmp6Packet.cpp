#include "probe/Icmp6Packet.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "probe/BigEndian.h"
#include "probe/Icmp6Status.h"

namespace quarnel {
namespace {

using big_endian::Byte;

bool StartsWith(std::span<const std::byte> bytes, std::span<const std::byte> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

constexpr std::uint8_t kNextHopByHop = 0;
constexpr std::uint8_t kNextRouting = 43;
constexpr std::uint8_t kNextFragment = 44;
constexpr std::uint8_t kNextIcmp6 = 58;
constexpr std::uint8_t kNextDestinationOptions = 60;
// More extension headers than any request of ours carries: a quote with
// more is not ours, and the walk stays short.
constexpr int kMaxExtensionHeaders = 4;

// The ICMPv6 message inside a quoted IPv6 packet addressed to `destination`,
// past the extension headers that a request of ours may have (hop-by-hop,
// routing, destination options, and the fragment header of a request
// fragmented at the source), or nothing. Only the first fragment carries
// the ICMPv6 header.
std::optional<std::span<const std::byte>> QuotedIcmp6(std::span<const std::byte> quote,
                                                      const Ip6Bytes& destination) {
  if (quote.size() < kIp6HeaderSize || (Byte(quote, 0) >> 4) != 6 ||
      std::memcmp(quote.data() + 24, destination.data(), destination.size()) != 0) {
    return std::nullopt;
  }
  std::uint8_t next = Byte(quote, 6);
  std::size_t at = kIp6HeaderSize;
  for (int headers = 0; next != kNextIcmp6; ++headers) {
    if (headers == kMaxExtensionHeaders || quote.size() - at < 8) {
      return std::nullopt;
    }
    std::size_t length = 0;
    switch (next) {
      case kNextHopByHop:
      case kNextRouting:
      case kNextDestinationOptions:
        length = (std::size_t{Byte(quote, at + 1)} + 1) * 8;
        break;
      case kNextFragment:
        if ((big_endian::Read16(quote, at + 2) & 0xFFF8) != 0) {
          return std::nullopt;
        }
        length = 8;
        break;
      default:
        return std::nullopt;
    }
    if (length > quote.size() - at) {
      return std::nullopt;
    }
    next = Byte(quote, at);
    at += length;
  }
  return quote.subspan(at);
}

}  // namespace

std::vector<std::byte> BuildEcho6Request(std::uint16_t identifier, std::uint16_t sequence,
                                         std::span<const std::byte> payload) {
  std::vector<std::byte> request(kIcmp6HeaderSize + payload.size());
  const auto put16 = [&request](std::size_t at, std::uint16_t value) {
    request[at] = static_cast<std::byte>(value >> 8);
    request[at + 1] = static_cast<std::byte>(value & 0xFF);
  };
  request[0] = static_cast<std::byte>(kIcmp6EchoRequest);
  put16(4, identifier);
  put16(6, sequence);
  if (!payload.empty()) {
    std::memcpy(request.data() + kIcmp6HeaderSize, payload.data(), payload.size());
  }
  return request;
}

ParsedIcmp6 ParseIcmp6Message(std::span<const std::byte> message, const Ip6Bytes& source,
                              const SentEcho6& sent) {
  ParsedIcmp6 parsed;
  if (message.size() < kIcmp6HeaderSize) {
    return parsed;
  }
  const std::uint8_t type = Byte(message, 0);
  const std::uint8_t code = Byte(message, 1);
  if (type == kIcmp6EchoReply) {
    const std::span<const std::byte> data = message.subspan(kIcmp6HeaderSize);
    // A reply from elsewhere that happens to carry our numbers is not ours.
    if (code == 0 && source == sent.destination &&
        big_endian::Read16(message, 4) == sent.identifier &&
        big_endian::Read16(message, 6) == sent.sequence && StartsWith(data, sent.cookie)) {
      parsed.verdict = PacketVerdict::kReply;
      parsed.type = type;
      parsed.data_offset = kIcmp6HeaderSize;
      parsed.data_size = data.size();
    }
    return parsed;
  }
  const std::optional<std::int32_t> status = StatusOfIcmp6Error(type, code);
  if (!status) {
    return parsed;
  }
  const auto quoted = QuotedIcmp6(message.subspan(kIcmp6HeaderSize), sent.destination);
  if (!quoted || !QuotesOurEcho6Request(*quoted, sent)) {
    return parsed;
  }
  parsed.verdict = PacketVerdict::kError;
  parsed.status = *status;
  parsed.type = type;
  parsed.code = code;
  parsed.info = big_endian::Read32(message, 4);
  return parsed;
}

bool QuotesOurEcho6Request(std::span<const std::byte> quoted_icmp6, const SentEcho6& sent) {
  return quoted_icmp6.size() >= kIcmp6HeaderSize && Byte(quoted_icmp6, 0) == kIcmp6EchoRequest &&
         Byte(quoted_icmp6, 1) == 0 && big_endian::Read16(quoted_icmp6, 4) == sent.identifier &&
         big_endian::Read16(quoted_icmp6, 6) == sent.sequence &&
         StartsWith(quoted_icmp6.subspan(kIcmp6HeaderSize), sent.cookie);
}

}  // namespace quarnel
