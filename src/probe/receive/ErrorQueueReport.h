// What one entry of an ICMP or ICMPv6 socket's error queue (IP_RECVERR,
// IPV6_RECVERR) reports, before it is matched to any probe. Pure: reads
// nothing but its input.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "probe/address/IpAddress.h"

namespace quarnel {

enum class ReportOrigin : std::uint8_t {
  kNone,   // no extended error of the family in the control data, or of another origin
  kIcmp,   // an ICMP (ICMPv6) error that a node sent about one of our datagrams
  kLocal,  // this host's stack refused a send (EMSGSIZE and the like)
};

struct ErrorQueueReport {
  ReportOrigin origin = ReportOrigin::kNone;
  int error_number = 0;
  std::uint8_t type = 0;
  std::uint8_t code = 0;
  // Fragmentation needed or Packet Too Big, and a local EMSGSIZE: the MTU
  // that applies.
  std::uint32_t info = 0;
  std::optional<IpAddress> offender;
  // When the kernel received the report (wall clock, since the epoch), if
  // it said: for an ICMP error, when the error came in.
  std::optional<std::chrono::nanoseconds> received_at;
  // IPv6 (with IPV6_RECVPKTINFO): the address of ours that the report was
  // sent to, which is the quoted request's source.
  std::optional<IpAddress> addressed_to;
  // kIcmp: whether the quoted datagram is an echo request of the family,
  // and if so its checksum, identifier, sequence number and as much of its
  // payload as was quoted.
  bool quotes_echo_request = false;
  std::uint16_t checksum = 0;
  std::uint16_t identifier = 0;
  std::uint16_t sequence = 0;
  std::span<const std::byte> echo_data;
};

// `control` is the entry's control buffer, `quoted` the data that
// recvmsg(MSG_ERRQUEUE) gave: for ICMP and ICMPv6 sockets of both kinds, the
// quoted request from its ICMP header on.
ErrorQueueReport ReadErrorQueueReport(AddressFamily family, std::span<const std::byte> control,
                                      std::span<const std::byte> quoted);

}  // namespace quarnel
