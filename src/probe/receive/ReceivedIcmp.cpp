/*
 * Reads a received ICMP message into a flat record that starts as kOther and is raised to a reply
 * or an error only once its checks have passed. For IPv4 an IP header, if framed, is stepped over
 * first, and the same header check then serves for the datagram that an error quotes. ICMPv6 takes
 * a shorter path that knows echo replies alone. The echo data in the result is a view into the
 * input, which must outlive it.
 */
#include "probe/receive/ReceivedIcmp.h"

#include <netinet/in.h>

#include <cstring>

#include "probe/packet/BigEndian.h"
#include "probe/packet/Icmp6Status.h"
#include "probe/packet/IcmpStatus.h"

namespace quarnel {
namespace {

using big_endian::Byte;
using big_endian::Read16;

// Copied without a swap, so the value stays in network byte order on any host, unlike what Read16
// gives.
std::uint32_t NetworkOrder32(std::span<const std::byte> bytes, std::size_t at) {
  std::uint32_t value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// The length of the IPv4 header at the start of `bytes` when it lies wholly
// within them and carries ICMP, else 0.
std::size_t IcmpIpHeaderLength(std::span<const std::byte> bytes) {
  if (bytes.size() < kMinIpHeaderSize || (Byte(bytes, 0) >> 4) != 4) {
    return 0;
  }
  // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes, 0x46 gives
  // 24 with options.
  const std::size_t length = static_cast<std::size_t>(Byte(bytes, 0) & 0x0F) * 4;
  if (length < kMinIpHeaderSize || length > bytes.size() || Byte(bytes, 9) != IPPROTO_ICMP) {
    return 0;
  }
  return length;
}

// The types whose body quotes the offending datagram; others are not searched for a quote.
bool IsErrorType(std::uint8_t type) {
  return type == kIcmpDestinationUnreachable || type == kIcmpSourceQuench ||
         type == kIcmpRedirect || type == kIcmpTimeExceeded || type == kIcmpParameterProblem;
}

void ReadIcmp(std::span<const std::byte> icmp, ReceivedIcmp& received) {
  // Summed over the whole message with its checksum field included, an intact one comes to 0.
  if (icmp.size() < kIcmpHeaderSize || InternetChecksum(icmp) != 0) {
    return;
  }
  const std::uint8_t type = Byte(icmp, 0);
  const std::uint8_t code = Byte(icmp, 1);
  // Set before the kind is known, so a kOther result can still carry a type and code.
  received.type = type;
  received.code = code;
  if (type == kIcmpEchoReply) {
    if (code != 0) {
      return;
    }
    received.kind = ReceivedIcmpKind::kEchoReply;
    received.identifier = Read16(icmp, 4);
    received.sequence = Read16(icmp, 6);
    received.echo_data = icmp.subspan(kIcmpHeaderSize);
    return;
  }
  if (!IsErrorType(type)) {
    return;
  }
  // The quoted IP header of the offending datagram, then at least the first
  // 8 bytes of what followed it.
  const std::span<const std::byte> quote = icmp.subspan(kIcmpHeaderSize);
  const std::size_t quoted_header = IcmpIpHeaderLength(quote);
  if (quoted_header == 0) {
    return;
  }
  const std::span<const std::byte> request = quote.subspan(quoted_header);
  // The request must show its whole ICMP header, as its checksum, identifier and sequence number
  // are read below. Its own checksum cannot be verified here, since the quote may be cut short.
  if (request.size() < kIcmpHeaderSize || Byte(request, 0) != kIcmpEchoRequest ||
      Byte(request, 1) != 0) {
    return;
  }
  received.kind = ReceivedIcmpKind::kError;
  received.identifier = Read16(request, 4);
  received.sequence = Read16(request, 6);
  received.echo_data = request.subspan(kIcmpHeaderSize);
  // Offsets 16 and 2 count from the quoted IP header, not from the request behind it.
  received.quoted_destination = NetworkOrder32(quote, 16);
  received.quoted_total_length = Read16(quote, 2);
  received.quoted_checksum = Read16(request, 2);
  if (type == kIcmpDestinationUnreachable && code == kIcmpFragmentationNeeded) {
    // The MTU is in the last two bytes of the outer ICMP header; for other errors the field stays
    // 0.
    received.next_hop_mtu = Read16(icmp, 6);
  }
}

}  // namespace

ReceivedIcmp ReadReceivedIcmp6(std::span<const std::byte> message) {
  ReceivedIcmp received;
  // The kernel has checked the checksum, which covers addresses we do not see.
  if (message.size() < kIcmpHeaderSize || Byte(message, 0) != kIcmp6EchoReply ||
      Byte(message, 1) != 0) {
    return received;
  }
  received.kind = ReceivedIcmpKind::kEchoReply;
  received.type = kIcmp6EchoReply;
  received.identifier = Read16(message, 4);
  received.sequence = Read16(message, 6);
  received.echo_data = message.subspan(kIcmpHeaderSize);
  return received;
}

ReceivedIcmp ReadReceivedIcmp(std::span<const std::byte> packet, PacketFraming framing) {
  ReceivedIcmp received;
  if (framing == PacketFraming::kIcmpOnly) {
    ReadIcmp(packet, received);
    return received;
  }
  const std::size_t header = IcmpIpHeaderLength(packet);
  // Nothing is filled in for a bad IP header, so has_ip_header also tells whether the fields below
  // mean anything.
  if (header == 0) {
    return received;
  }
  ReadIcmp(packet.subspan(header), received);
  // These are set whatever ReadIcmp found, also for a message left as kOther.
  received.has_ip_header = true;
  received.source = NetworkOrder32(packet, 12);
  received.ttl = Byte(packet, 8);
  received.tos = Byte(packet, 1);
  // Bit 0x4000 of the flags and fragment offset word is "don't fragment".
  received.dont_fragment = (Read16(packet, 6) & 0x4000) != 0;
  return received;
}

}  // namespace quarnel
