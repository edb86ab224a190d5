// What the ancillary data of a message received on an ICMPv6 socket says, and
// whether an entry of its error queue (IPV6_RECVERR) is about the echo that
// we sent. Pure functions over bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "probe/Icmp6Packet.h"
#include "probe/IpAddress.h"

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

struct ErrorQueue6Verdict {
  bool ours = false;        // this entry ends our echo
  std::int32_t status = 0;  // then its status
  std::uint8_t origin = 0;  // SO_EE_ORIGIN_ICMP6 or SO_EE_ORIGIN_LOCAL
  // The ICMPv6 type and code of a report (zero for a local error).
  std::uint8_t type = 0;
  std::uint8_t code = 0;
  // The MTU of a Packet Too Big, or for a local EMSGSIZE the MTU that the
  // datagram exceeded; zero when not told.
  std::uint32_t info = 0;
  std::optional<IpAddress> offender;  // the reporting node, for a report
};

// Judges one error-queue entry: control is its control buffer, quoted the data
// that recvmsg(MSG_ERRQUEUE) gave, which for ICMPv6 sockets starts at the
// ICMPv6 header of the request that caused the error. A report is ours only
// when it quotes our request; a local error quotes nothing and belongs to
// the send that drew it on this socket, which only the caller knows.
ErrorQueue6Verdict ParseErrorQueue6Entry(std::span<const std::byte> control,
                                         std::span<const std::byte> quoted, const SentEcho6& sent);

}  // namespace quarnel
