// Echo requests as bytes, and what a received ICMP packet says about the echo
// that we sent. Pure functions over bytes: they read nothing but their input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quarnel {

inline constexpr std::size_t kIcmpHeaderSize = 8;
inline constexpr std::size_t kMinIpHeaderSize = 20;

// Bytes of the per-process cookie at the start of an echo's payload. A reply
// is ours by identifier, sequence number and this cookie, from whatever
// address it comes: a router or NAT may rewrite the replier's address, and a
// stranger's echo that happens to reuse our numbers is still told apart.
inline constexpr std::size_t kCookieSize = 8;
using EchoCookie = std::array<std::byte, kCookieSize>;

// The echo request in flight, as the matching needs it.
struct SentEcho {
  std::uint32_t destination = 0;  // network byte order
  std::uint16_t identifier = 0;   // host byte order
  std::uint16_t sequence = 0;     // host byte order
  // The cookie, and how much of it the payload carries: all of it, or for a
  // payload shorter than the cookie as many leading bytes as fit (none for
  // an empty payload, which is then matched by its numbers alone).
  EchoCookie cookie{};
  std::size_t cookie_size = 0;
};

// How many cookie bytes a payload of payload_size bytes carries.
constexpr std::size_t CookieBytesFor(std::size_t payload_size) {
  return payload_size < kCookieSize ? payload_size : kCookieSize;
}

// RFC 1071 checksum of bytes, ready to be stored in network byte order.
std::uint16_t InternetChecksum(std::span<const std::byte> bytes);

// ICMP header (type 8, checksum filled in) followed by the payload, whose
// first bytes are replaced by as much of `cookie` as fits.
std::vector<std::byte> BuildEchoRequest(std::uint16_t identifier, std::uint16_t sequence,
                                        std::span<const std::byte> payload,
                                        std::span<const std::byte> cookie = {});

// What a socket hands over: a raw socket gives the IP header too, a ping
// (datagram) socket only the ICMP message.
enum class PacketFraming { kIpHeader, kIcmpOnly };

enum class PacketVerdict {
  kIgnore,  // not about our echo: keep waiting
  kReply,   // the echo reply to our request, from whichever address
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
// or corrupt packets (bad checksum), replies without our cookie and
// everything about others' traffic are kIgnore.
ParsedPacket ParseReceivedPacket(std::span<const std::byte> packet, PacketFraming framing,
                                 const SentEcho& sent);

// Whether an ICMP message quoted in an error (starting at its ICMP header, of
// which at least the first 8 bytes must be there) is our request.
bool QuotesOurRequest(std::span<const std::byte> quoted_icmp, const SentEcho& sent);

}  // namespace quarnel
