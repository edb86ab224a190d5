#include "probe/socket/TransmitStamp.h"

#include <linux/net_tstamp.h>
#include <netinet/in.h>

#include "probe/packet/BigEndian.h"
#include "probe/packet/EchoSizes.h"
#include "probe/packet/Icmp6Status.h"
#include "probe/packet/IcmpStatus.h"
#include "probe/receive/ControlMessages.h"

namespace quarnel {
namespace {

// Link-layer headers that come before the IP header in a stamped copy:
// none (a tunnel), Ethernet with up to two VLAN tags, and some slack.
constexpr std::size_t kLongestLinkHeader = 64;

using big_endian::Byte;
using big_endian::Read16;

// The ICMP header of an echo request whose IP header starts at `at` and
// whose datagram ends where the copy ends, or nothing.
std::optional<std::size_t> EchoAt(AddressFamily family, std::span<const std::byte> packet,
                                  std::size_t at) {
  const std::size_t left = packet.size() - at;
  if (family == AddressFamily::kIPv4) {
    if (left < EchoHeaderBytes(family) || (Byte(packet, at) >> 4) != 4)
      return std::nullopt;
    const std::size_t header = (Byte(packet, at) & 0x0F) * 4u;
    if (header < kMinIpHeaderSize || Read16(packet, at + 2) != left ||
        Byte(packet, at + 9) != IPPROTO_ICMP || left < header + kIcmpHeaderSize ||
        Byte(packet, at + header) != kIcmpEchoRequest)
      return std::nullopt;
    return at + header;
  }
  if (left < EchoHeaderBytes(family) || (Byte(packet, at) >> 4) != 6 ||
      Read16(packet, at + 4) + kIp6HeaderSize != left || Byte(packet, at + 6) != IPPROTO_ICMPV6 ||
      Byte(packet, at + kIp6HeaderSize) != kIcmp6EchoRequest)
    return std::nullopt;
  return at + kIp6HeaderSize;
}

}  // namespace

unsigned TransmitStampReporting() {
  return SOF_TIMESTAMPING_SOFTWARE;
}

unsigned TransmitStampRecording() {
  return SOF_TIMESTAMPING_TX_SOFTWARE;
}

std::optional<TransmitStamp> ReadTransmitStamp(AddressFamily family,
                                               std::span<const std::byte> control,
                                               std::span<const std::byte> packet) {
  bool stamping = false;
  std::optional<std::chrono::nanoseconds> time;
  const int level = family == AddressFamily::kIPv4 ? SOL_IP : SOL_IPV6;
  const int error_type = family == AddressFamily::kIPv4 ? IP_RECVERR : IPV6_RECVERR;
  ForEachControlMessage(control, [&](int at_level, int type, std::span<const std::byte> data) {
    if (at_level == level && type == error_type && data.size() >= sizeof(sock_extended_err)) {
      const auto error = ReadValue<sock_extended_err>(data);
      stamping = error.ee_origin == SO_EE_ORIGIN_TIMESTAMPING && error.ee_info == SCM_TSTAMP_SND;
    } else if (at_level == SOL_SOCKET && type == SCM_TIMESTAMPING) {
      // Three stamps: software, (deprecated), hardware; only the first is asked for.
      time = ReadReceiveTime(data);
    }
  });
  if (!stamping || !time)
    return std::nullopt;
  const std::size_t last = std::min(kLongestLinkHeader, packet.size());
  for (std::size_t at = 0; at <= last; ++at) {
    if (const std::optional<std::size_t> icmp = EchoAt(family, packet, at)) {
      return TransmitStamp{*time, Read16(packet, *icmp + 4), Read16(packet, *icmp + 6)};
    }
  }
  return std::nullopt;
}

}  // namespace quarnel
