// What the ancillary data of a message received on an ICMPv6 socket says: hop
// limit, traffic class, the extended error of an error-queue entry
// (IPV6_RECVERR) and the receive stamp. A pure function over bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "probe/address/IpAddress.h"
#include "probe/packet/Icmp6Packet.h"

namespace quarnel {

// The extended error of an error-queue entry (struct sock_extended_err and the
// IPv6 address of the node that reported it).
struct ExtendedError6 {
  std::uint32_t error_number = 0;
  std::uint8_t origin = 0;
  std::uint8_t type = 0;
  std::uint8_t code = 0;
  std::uint32_t info = 0;
  std::optional<IpAddress> offender;  // with its scope id for a link-local node
};

// What we read from the control buffer of an ICMPv6 socket's message.
struct Control6Info {
  std::optional<std::uint8_t> hop_limit;      // IPV6_HOPLIMIT, with IPV6_RECVHOPLIMIT
  std::optional<std::uint8_t> traffic_class;  // IPV6_TCLASS, with IPV6_RECVTCLASS
  std::optional<ExtendedError6> error;        // IPV6_RECVERR
  // IPV6_PKTINFO, with IPV6_RECVPKTINFO: the address the message was sent to.
  std::optional<IpAddress> destination;
  // SCM_TIMESTAMPNS, with SO_TIMESTAMPNS: the wall clock's time since the
  // epoch when the kernel received the message.
  std::optional<std::chrono::nanoseconds> received_at;
};

// Walks the control messages in control, reading none past its end.
// Messages that are cut short or unknown are skipped.
Control6Info ParseControl6Messages(std::span<const std::byte> control);

}  // namespace quarnel
