// What the ancillary data of a received message says, and whether an entry of
// a socket's error queue (IP_RECVERR) is about the echo that we sent. Pure
// functions over bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "probe/IcmpPacket.h"

namespace quarnel {

// The extended error of an error-queue entry (struct sock_extended_err and the
// address of the node that reported it).
struct ExtendedError {
  std::uint32_t error_number = 0;
  std::uint8_t origin = 0;
  std::uint8_t type = 0;
  std::uint8_t code = 0;
  std::uint32_t info = 0;
  std::optional<std::uint32_t> offender;  // network byte order
};

// What we read from a message's control buffer (msg_control after recvmsg).
struct ControlInfo {
  std::optional<std::uint8_t> ttl;  // IP_TTL, with IP_RECVTTL
  std::optional<std::uint8_t> tos;  // IP_TOS, with IP_RECVTOS
  std::optional<ExtendedError> error;
  // SCM_TIMESTAMPNS, with SO_TIMESTAMPNS: the wall clock's time since the
  // epoch when the kernel received the message.
  std::optional<std::chrono::nanoseconds> received_at;
};

// Walks the control messages in control, reading none past its end.
// Messages that are cut short or unknown are skipped.
ControlInfo ParseControlMessages(std::span<const std::byte> control);

struct ErrorQueueVerdict {
  bool ours = false;        // this entry ends our echo
  std::int32_t status = 0;  // then its status
  std::uint32_t offender = 0;
};

// Judges one error-queue entry: control is its control buffer, quoted the data
// that recvmsg(MSG_ERRQUEUE) gave, which for ICMP sockets starts at the ICMP
// header of the request that caused the error.
ErrorQueueVerdict ParseErrorQueueEntry(std::span<const std::byte> control,
                                       std::span<const std::byte> quoted, const SentEcho& sent);

}  // namespace quarnel
