/*
 * Gathers the control messages of an IPv4 ICMP socket's message into one record. The shared walk
 * bounds each message and a lambda sorts it by level and type. A value that is short or out of
 * range leaves its field empty instead of failing the whole parse.
 */
#include "probe/receive/IcmpErrorQueue.h"

#include <time.h>  // before linux/errqueue.h, which needs timespec

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "probe/packet/IcmpStatus.h"
#include "probe/receive/ControlMessages.h"

namespace quarnel {
namespace {

// The caller has made sure that the data holds a whole sock_extended_err, which is copied without
// a check.
ExtendedError ReadExtendedError(std::span<const std::byte> data) {
  ExtendedError error;
  const std::span<const std::byte> after = ReadErrorRecord(data, error);
  // The reporting node's address follows the record (SO_EE_OFFENDER).
  if (after.size() >= sizeof(sockaddr_in)) {
    const auto offender = ReadValue<sockaddr_in>(after);
    if (offender.sin_family == AF_INET) {
      error.offender = offender.sin_addr.s_addr;
    }
  }
  return error;
}

// The size of the data tells the form: four bytes or more are read as an int, exactly one as a
// byte, and two or three give nothing.
std::optional<std::uint8_t> ReadSmallInteger(std::span<const std::byte> data) {
  // The kernel sends IP_TTL as an int and IP_TOS as one byte.
  if (data.size() >= sizeof(int)) {
    const int value = ReadValue<int>(data);
    if (value >= 0 && value <= 255) {
      return static_cast<std::uint8_t>(value);
    }
    return std::nullopt;
  }
  if (data.size() == 1) {
    return std::to_integer<std::uint8_t>(data[0]);
  }
  return std::nullopt;
}

}  // namespace

ControlInfo ParseControlMessages(std::span<const std::byte> control) {
  ControlInfo info;
  ForEachControlMessage(control, [&info](int level, int type, std::span<const std::byte> data) {
    if (level == SOL_SOCKET && type == SCM_TIMESTAMPNS) {
      info.received_at = ReadReceiveTime(data);
      return;
    }
    if (level != SOL_IP) {
      return;
    }
    if (type == IP_RECVERR && data.size() >= sizeof(sock_extended_err)) {
      info.error = ReadExtendedError(data);
    } else if (type == IP_TTL) {
      info.ttl = ReadSmallInteger(data);
    } else if (type == IP_TOS) {
      // Cut to one byte so that longer data is not taken for an int; empty data stays empty and
      // gives nothing.
      info.tos = ReadSmallInteger(data.first(data.size() >= 1 ? 1 : 0));
    }
  });
  return info;
}

}  // namespace quarnel
