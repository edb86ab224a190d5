// What carries a probe: an ICMP echo request, a UDP datagram, or a TCP SYN,
// and the sizes and ports that go with each.
//
// A probe's size is given the same way for all three: `payload_size` counts
// the bytes past the first 8 of the transport header (the ICMP header, the
// UDP header, the first 8 of a TCP header), so that a probe of one payload
// size makes a datagram of one size whatever carries it, and the size
// search reasons in one unit. A TCP SYN's header is 20 bytes, so its data
// is 12 bytes fewer than the payload size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel {

enum class ProbeProtocol : std::uint8_t {
  kIcmp,  // an echo request; the destination's echo reply answers it
  kUdp,   // a datagram to a port; the destination's "port unreachable" answers it
  kTcp,   // a SYN to a port, with data; the destination's SYN-ACK or RST answers it
};

inline constexpr std::size_t kUdpHeaderSize = 8;
inline constexpr std::size_t kTcpHeaderSize = 20;
// The transport header bytes that `payload_size` leaves out.
inline constexpr std::size_t kCountedTransportHeader = 8;

// The data bytes a TCP SYN of `payload_size` carries; the smallest payload
// size a SYN can have is the rest of its header.
inline constexpr std::size_t kSmallestTcpPayloadSize = kTcpHeaderSize - kCountedTransportHeader;
constexpr std::size_t TcpDataBytes(std::size_t payload_size) {
  return payload_size - kSmallestTcpPayloadSize;
}

// Where UDP probes go unless a port is given: the range that traceroute
// uses, where hardly anything listens, so that the destination's kernel
// answers "port unreachable".
inline constexpr std::uint16_t kUdpFirstTracePort = 33434;
inline constexpr std::uint16_t kUdpTracePorts = 100;
// Where TCP probes go unless a port is given: HTTPS, the port that a host
// which filters everything else still opens most often.
inline constexpr std::uint16_t kTcpDefaultPort = 443;

// "icmp", "udp", "tcp".
constexpr std::string_view ProtocolName(ProbeProtocol protocol) {
  switch (protocol) {
    case ProbeProtocol::kIcmp:
      return "icmp";
    case ProbeProtocol::kUdp:
      return "udp";
    case ProbeProtocol::kTcp:
      return "tcp";
  }
  return "icmp";
}

// The protocol that `text` names ("icmp", "udp", "tcp"), if any.
constexpr std::optional<ProbeProtocol> ProtocolNamed(std::string_view text) {
  for (const ProbeProtocol protocol :
       {ProbeProtocol::kIcmp, ProbeProtocol::kUdp, ProbeProtocol::kTcp}) {
    if (text == ProtocolName(protocol)) {
      return protocol;
    }
  }
  return std::nullopt;
}

}  // namespace quarnel
