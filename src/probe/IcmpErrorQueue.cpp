/*
 * Decodes the control messages of an IPv4 ICMP socket and judges whether an error-queue entry ends
 * our echo. ParseControlMessages collects the extended error, TTL and TOS; ParseErrorQueueEntry
 * builds on it and decides by the origin of the error. Fields that are absent or malformed stay
 * empty.
 */
#include "probe/IcmpErrorQueue.h"

#include <time.h>  // before linux/errqueue.h, which needs timespec

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "probe/ControlMessages.h"
#include "probe/IcmpStatus.h"

namespace quarnel {
namespace {

// Copies the value out, because the bytes need not be aligned for T. The caller must have checked
// that at least sizeof(T) bytes are there.
template <typename T>
T Read(std::span<const std::byte> bytes) {
  T value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

ExtendedError ReadExtendedError(std::span<const std::byte> data) {
  const auto raw = Read<sock_extended_err>(data);
  ExtendedError error;
  error.error_number = raw.ee_errno;
  error.origin = raw.ee_origin;
  error.type = raw.ee_type;
  error.code = raw.ee_code;
  error.info = raw.ee_info;
  // The reporting node's address follows the record (SO_EE_OFFENDER).
  const std::span<const std::byte> after = data.subspan(sizeof(sock_extended_err));
  // An entry may carry no address, or one of another family; the offender then stays empty.
  if (after.size() >= sizeof(sockaddr_in)) {
    const auto offender = Read<sockaddr_in>(after);
    if (offender.sin_family == AF_INET) {
      error.offender = offender.sin_addr.s_addr;
    }
  }
  return error;
}

std::optional<std::uint8_t> ReadSmallInteger(std::span<const std::byte> data) {
  // The kernel sends IP_TTL as an int and IP_TOS as one byte.
  if (data.size() >= sizeof(int)) {
    const int value = Read<int>(data);
    // An int of 64 gives 64, while 300 or -1 gives nothing instead of being cut to a byte.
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
    // Type numbers have a meaning only within their level, so the level is tested first.
    if (level != SOL_IP) {
      return;
    }
    if (type == IP_RECVERR && data.size() >= sizeof(sock_extended_err)) {
      info.error = ReadExtendedError(data);
    } else if (type == IP_TTL) {
      info.ttl = ReadSmallInteger(data);
    } else if (type == IP_TOS) {
      // Cut to the first byte so that ReadSmallInteger takes its one-byte branch; empty data gives
      // nothing.
      info.tos = ReadSmallInteger(data.first(data.size() >= 1 ? 1 : 0));
    }
  });
  return info;
}

ErrorQueueVerdict ParseErrorQueueEntry(std::span<const std::byte> control,
                                       std::span<const std::byte> quoted, const SentEcho& sent) {
  ErrorQueueVerdict verdict;
  const ControlInfo info = ParseControlMessages(control);
  if (!info.error) {
    return verdict;
  }
  const ExtendedError& error = *info.error;
  if (error.origin == SO_EE_ORIGIN_ICMP) {
    // An ICMP error about another request must not end this echo, so the verdict stays not ours.
    if (!QuotesOurRequest(quoted, sent)) {
      return verdict;
    }
    const std::optional<std::int32_t> status = StatusOfIcmpError(error.type, error.code);
    if (!status) {
      return verdict;
    }
    verdict.ours = true;
    verdict.status = *status;
  } else if (error.origin == SO_EE_ORIGIN_LOCAL) {
    // A local error quotes nothing; it comes from a send on this socket, and
    // the socket's queue is emptied before each send.
    verdict.ours = true;
    verdict.status = StatusOfErrno(static_cast<int>(error.error_number));
  } else {
    return verdict;
  }
  // Zero stands for no known reporter.
  verdict.offender = error.offender.value_or(0);
  return verdict;
}

}  // namespace quarnel
