#include "probe/IcmpPacket.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "probe/IcmpStatus.h"

namespace quarnel {
namespace {

std::uint8_t Byte(std::span<const std::byte> bytes, std::size_t at) {
  return std::to_integer<std::uint8_t>(bytes[at]);
}

std::uint16_t Big16(std::span<const std::byte> bytes, std::size_t at) {
  return static_cast<std::uint16_t>((Byte(bytes, at) << 8) | Byte(bytes, at + 1));
}

// Kept in network byte order, as the rest of the library passes addresses.
std::uint32_t NetworkOrder32(std::span<const std::byte> bytes, std::size_t at) {
  std::uint32_t value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

struct IpHeader {
  std::size_t length = 0;  // header length from IHL
  std::uint8_t tos = 0;
  bool dont_fragment = false;
  std::uint8_t ttl = 0;
  std::uint8_t protocol = 0;
  std::uint32_t source = 0;
  std::uint32_t destination = 0;
};

constexpr std::uint8_t kProtocolIcmp = 1;

// An IPv4 header that lies wholly within bytes, or nothing.
std::optional<IpHeader> ReadIpHeader(std::span<const std::byte> bytes) {
  if (bytes.size() < kMinIpHeaderSize || (Byte(bytes, 0) >> 4) != 4) {
    return std::nullopt;
  }
  IpHeader header;
  header.length = static_cast<std::size_t>(Byte(bytes, 0) & 0x0F) * 4;
  if (header.length < kMinIpHeaderSize || header.length > bytes.size()) {
    return std::nullopt;
  }
  header.tos = Byte(bytes, 1);
  header.dont_fragment = (Big16(bytes, 6) & 0x4000) != 0;
  header.ttl = Byte(bytes, 8);
  header.protocol = Byte(bytes, 9);
  header.source = NetworkOrder32(bytes, 12);
  header.destination = NetworkOrder32(bytes, 16);
  return header;
}

bool IsErrorType(std::uint8_t type) {
  return type == kIcmpDestinationUnreachable || type == kIcmpSourceQuench ||
         type == kIcmpRedirect || type == kIcmpTimeExceeded || type == kIcmpParameterProblem;
}

bool CarriesCookie(std::span<const std::byte> data, const SentEcho& sent) {
  const std::size_t size = std::min(sent.cookie_size, kCookieSize);
  return data.size() >= size &&
         std::equal(sent.cookie.begin(), sent.cookie.begin() + size, data.begin());
}

// The ICMP message itself, whatever the framing.
ParsedPacket ParseIcmpMessage(std::span<const std::byte> icmp, std::size_t offset,
                              const SentEcho& sent, bool quote_has_ip_header) {
  ParsedPacket parsed;
  if (icmp.size() < kIcmpHeaderSize || InternetChecksum(icmp) != 0) {
    return parsed;
  }
  const std::uint8_t type = Byte(icmp, 0);
  const std::uint8_t code = Byte(icmp, 1);
  if (type == kIcmpEchoReply) {
    const std::span<const std::byte> data = icmp.subspan(kIcmpHeaderSize);
    if (code == 0 && Big16(icmp, 4) == sent.identifier && Big16(icmp, 6) == sent.sequence &&
        CarriesCookie(data, sent)) {
      parsed.verdict = PacketVerdict::kReply;
      parsed.data_offset = offset + kIcmpHeaderSize;
      parsed.data_size = icmp.size() - kIcmpHeaderSize;
    }
    return parsed;
  }
  if (!IsErrorType(type) || !quote_has_ip_header) {
    return parsed;
  }
  // An error quotes the IP header of the offending packet and at least the
  // first 8 bytes of what followed it.
  const std::span<const std::byte> quote = icmp.subspan(kIcmpHeaderSize);
  const std::optional<IpHeader> quoted_ip = ReadIpHeader(quote);
  if (!quoted_ip || quoted_ip->protocol != kProtocolIcmp ||
      quoted_ip->destination != sent.destination ||
      !QuotesOurRequest(quote.subspan(quoted_ip->length), sent)) {
    return parsed;
  }
  const std::optional<std::int32_t> status = StatusOfIcmpError(type, code);
  if (status) {
    parsed.verdict = PacketVerdict::kError;
    parsed.status = *status;
  }
  return parsed;
}

}  // namespace

std::uint16_t InternetChecksum(std::span<const std::byte> bytes) {
  std::uint32_t sum = 0;
  std::size_t at = 0;
  for (; at + 1 < bytes.size(); at += 2) {
    sum += Big16(bytes, at);
  }
  if (at < bytes.size()) {
    sum += static_cast<std::uint32_t>(Byte(bytes, at)) << 8;
  }
  while ((sum >> 16) != 0) {
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

std::vector<std::byte> BuildEchoRequest(std::uint16_t identifier, std::uint16_t sequence,
                                        std::span<const std::byte> payload,
                                        std::span<const std::byte> cookie) {
  std::vector<std::byte> request(kIcmpHeaderSize + payload.size());
  const auto put16 = [&request](std::size_t at, std::uint16_t value) {
    request[at] = static_cast<std::byte>(value >> 8);
    request[at + 1] = static_cast<std::byte>(value & 0xFF);
  };
  request[0] = static_cast<std::byte>(kIcmpEchoRequest);
  request[1] = std::byte{0};
  put16(4, identifier);
  put16(6, sequence);
  if (!payload.empty()) {
    std::memcpy(request.data() + kIcmpHeaderSize, payload.data(), payload.size());
  }
  const std::size_t stamped = std::min(cookie.size(), payload.size());
  if (stamped != 0) {
    std::memcpy(request.data() + kIcmpHeaderSize, cookie.data(), stamped);
  }
  put16(2, InternetChecksum(request));
  return request;
}

ParsedPacket ParseReceivedPacket(std::span<const std::byte> packet, PacketFraming framing,
                                 const SentEcho& sent) {
  if (framing == PacketFraming::kIcmpOnly) {
    // A ping socket delivers echo replies only; its errors come through the
    // error queue.
    ParsedPacket parsed = ParseIcmpMessage(packet, 0, sent, false);
    return parsed;
  }
  const std::optional<IpHeader> ip = ReadIpHeader(packet);
  if (!ip || ip->protocol != kProtocolIcmp) {
    return {};
  }
  ParsedPacket parsed = ParseIcmpMessage(packet.subspan(ip->length), ip->length, sent, true);
  parsed.has_ip_header = true;
  parsed.source = ip->source;
  parsed.ttl = ip->ttl;
  parsed.tos = ip->tos;
  parsed.dont_fragment = ip->dont_fragment;
  return parsed;
}

bool QuotesOurRequest(std::span<const std::byte> quoted_icmp, const SentEcho& sent) {
  return quoted_icmp.size() >= kIcmpHeaderSize && Byte(quoted_icmp, 0) == kIcmpEchoRequest &&
         Byte(quoted_icmp, 1) == 0 && Big16(quoted_icmp, 4) == sent.identifier &&
         Big16(quoted_icmp, 6) == sent.sequence;
}

}  // namespace quarnel
