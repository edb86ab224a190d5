// Echo requests as bytes, and what a received ICMP packet says about the echo
// that we sent. Pure functions over bytes: they read nothing but their input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quarnel {

inline constexpr std::size_t kIcmpHeaderSize = 8;
inline constexpr std::size_t kMinIpHeaderSize = 20;

// The echo request in flight, as the matching needs it.
struct SentEcho {
  std::uint32_t destination = 0;  // network byte order
  std::uint16_t identifier = 0;   // host byte order
  std::uint16_t sequence = 0;     // host byte order
};

// RFC 1071 checksum of bytes, ready to be stored in network byte order.
std::uint16_t InternetChecksum(std::span<const std::byte> bytes);

// ICMP header (type 8, checksum filled in) followed by the payload.
std::vector<std::byte> BuildEchoRequest(std::uint16_t identifier, std::uint16_t sequence,
                                        std::span<const std::byte> payload);

// What a socket hands over: a raw socket gives the IP header too, a ping
// (datagram) socket only the ICMP message.
enum class PacketFraming { kIpHeader, kIcmpOnly };

enum class PacketVerdict {
  kIgnore,  // not about our echo: keep waiting
  kReply,   // the echo reply to our request
  kError,   // an ICMP error that quotes our request
};

struct ParsedPacket {
  PacketVerdict verdict = PacketVerdict::kIgnore;
  std::int32_t status = 0;  // for kError
  // Known only with kIpHeader framing; zero otherwise.
  bool has_ip_header = false;
  std::uint32_t source = 0;  // replier or reporting node, network byte order
  std::uint8_t ttl = 0;
  std::uint8_t tos = 0;
  bool dont_fragment = false;
  // The echoed data of a reply, as an offset and length within the packet.
  std::size_t data_offset = 0;
  std::size_t data_size = 0;
};

// Judges one received packet against the echo we sent. Truncated, malformed
// or corrupt packets (bad checksum) and everything about others' traffic are
// kIgnore.
ParsedPacket ParseReceivedPacket(std::span<const std::byte> packet, PacketFraming framing,
                                 const SentEcho& sent);

// Whether an ICMP message quoted in an error (starting at its ICMP header, of
// which at least the first 8 bytes must be there) is our request.
bool QuotesOurRequest(std::span<const std::byte> quoted_icmp, const SentEcho& sent);

}  // namespace quarnel
