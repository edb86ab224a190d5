/*
 * Reads TCP segments from a raw socket and the quotes that errors carry of TCP and UDP probes. For
 * IPv4 the IP header is checked first and gives the source, the TTL and the segment's bounds; for
 * IPv6 the source comes from the caller. Both then share one reader of the TCP header. Sizes are
 * tested before fields are read, and input that fails gives nothing.
 */
#include "probe/receive/TransportAnswer.h"

#include "probe/packet/BigEndian.h"
#include "probe/packet/EchoPayload.h"
#include "probe/packet/IcmpPacket.h"
#include "probe/packet/ProbeProtocol.h"
#include "probe/packet/TcpSegment.h"

namespace quarnel {
namespace {

using big_endian::Byte;
using big_endian::Read16;
using big_endian::Read32;

// The fixed fields of a segment whose header is whole within `segment`.
std::optional<ReceivedTcp> ReadSegment(std::span<const std::byte> segment) {
  if (segment.size() < kTcpHeaderSize) {
    return std::nullopt;
  }
  // The data offset is in the high four bits, in 32-bit words: 0x50 gives 5 * 4 = 20. Options may
  // follow the fixed fields but must lie within the segment.
  const std::size_t header = static_cast<std::size_t>(Byte(segment, 12) >> 4) * 4;
  if (header < kTcpHeaderSize || header > segment.size()) {
    return std::nullopt;
  }
  ReceivedTcp tcp;
  tcp.source_port = Read16(segment, 0);
  tcp.destination_port = Read16(segment, 2);
  tcp.sequence = Read32(segment, 4);
  tcp.acknowledgement = Read32(segment, 8);
  tcp.flags = Byte(segment, 13);
  return tcp;
}

// Sets the first four address bytes only; the family keeps its default. The caller must have
// checked that they lie within the input.
IpAddress V4At(std::span<const std::byte> bytes, std::size_t at) {
  IpAddress address;
  for (std::size_t i = 0; i < 4; ++i) {
    address.bytes[i] = Byte(bytes, at + i);
  }
  return address;
}

}  // namespace

std::optional<ReceivedTcp> ReadReceivedTcp(AddressFamily family, std::span<const std::byte> packet,
                                           const std::optional<IpAddress>& sender) {
  if (family == AddressFamily::kIPv6) {
    // An IPv6 segment comes without its IP header, so without a sender there is no source to
    // report.
    if (!sender || !sender->IsV6()) {
      return std::nullopt;
    }
    std::optional<ReceivedTcp> tcp = ReadSegment(packet);
    if (tcp) {
      tcp->source = *sender;
    }
    return tcp;
  }
  if (packet.size() < kMinIpHeaderSize || (Byte(packet, 0) >> 4) != 4) {
    return std::nullopt;
  }
  const std::size_t header = static_cast<std::size_t>(Byte(packet, 0) & 0x0F) * 4;
  const std::size_t total = Read16(packet, 2);
  // Fragment offset and "more fragments": a piece of a segment is no answer.
  const bool fragment = (Read16(packet, 6) & 0x3FFF) != 0;
  // The mask 0x3FFF leaves out "don't fragment": a whole datagram with 0x4000 passes, while a
  // first fragment with 0x2000 does not.
  if (header < kMinIpHeaderSize || total < header || total > packet.size() || fragment ||
      Byte(packet, 9) != kIpProtocolTcp) {
    return std::nullopt;
  }
  // Ends at the IP total length, so bytes after the datagram are not taken for part of the
  // segment.
  const std::span<const std::byte> segment = packet.subspan(header, total - header);
  const IpAddress source = V4At(packet, 12);
  std::optional<ReceivedTcp> tcp = ReadSegment(segment);
  if (tcp) {
    tcp->source = source;
    tcp->ttl = Byte(packet, 8);
  }
  return tcp;
}

std::optional<QuotedTcp> ReadQuotedTcp(std::span<const std::byte> quoted) {
  // Eight bytes cover the two ports and the sequence number, so a full TCP header is not asked
  // for.
  if (quoted.size() < 8) {
    return std::nullopt;
  }
  return QuotedTcp{Read16(quoted, 0), Read16(quoted, 2), Read32(quoted, 4)};
}

std::optional<std::uint64_t> QuotedProbeNumber(std::span<const std::byte> quoted_payload) {
  if (quoted_payload.size() < kEchoTagSize) {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  for (std::size_t i = kCookieSize; i < kEchoTagSize; ++i) {
    // The most significant byte comes first: if the last two bytes are 01 and 02 and those before
    // are zero, the number is 1 * 256 + 2 = 258.
    number = number << 8 | Byte(quoted_payload, i);
  }
  return number;
}

}  // namespace quarnel
