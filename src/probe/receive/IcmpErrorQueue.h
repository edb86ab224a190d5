// What the ancillary data of a message received on an ICMP socket says: TTL,
// TOS, the extended error of an error-queue entry (IP_RECVERR) and the
// receive stamp. A pure function over bytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "probe/packet/IcmpPacket.h"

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

}  // namespace quarnel
