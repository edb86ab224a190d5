/*
 * Gathers the control messages of an ICMPv6 socket's message into one record. A shared walk hands
 * each message to a lambda, which sorts it by level and type and checks its size before a
 * fixed-size structure is copied out. Fields whose message is absent or unusable stay empty, so
 * callers must test each one.
 */
#include "probe/receive/Icmp6ErrorQueue.h"

#include <time.h>  // before linux/errqueue.h, which needs timespec

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "probe/address/SocketAddress6.h"
#include "probe/packet/Icmp6Status.h"
#include "probe/packet/IcmpStatus.h"
#include "probe/receive/ControlMessages.h"
#include "rules/IcmpStatusCodes.h"

namespace quarnel {
namespace {

// The data must hold a whole sock_extended_err: the caller checks that, and the copy does not.
ExtendedError6 ReadExtendedError(std::span<const std::byte> data) {
  ExtendedError6 error;
  const std::span<const std::byte> after = ReadErrorRecord(data, error);
  // The reporting node's address follows the record (SO_EE_OFFENDER); a
  // local error leaves its family unspecified.
  if (after.size() >= sizeof(sockaddr_in6)) {
    const auto offender = ReadValue<sockaddr_in6>(after);
    if (offender.sin6_family == AF_INET6) {
      error.offender = FromSocketAddress6(offender);
    }
  }
  return error;
}

// IPV6_HOPLIMIT and IPV6_TCLASS come as an int each.
std::optional<std::uint8_t> ReadByteInInt(std::span<const std::byte> data) {
  if (data.size() < sizeof(int)) {
    return std::nullopt;
  }
  const int value = ReadValue<int>(data);
  // The range is checked before the narrowing below, which would turn 256 into 0 and -1 into 255.
  if (value < 0 || value > 255) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace

Control6Info ParseControl6Messages(std::span<const std::byte> control) {
  Control6Info info;
  ForEachControlMessage(control, [&info](int level, int type, std::span<const std::byte> data) {
    if (level == SOL_SOCKET && type == SCM_TIMESTAMPNS) {
      // Assigned even when the reader gives nothing, so the last stamp in the buffer decides.
      info.received_at = ReadReceiveTime(data);
      return;
    }
    if (level != SOL_IPV6) {
      return;
    }
    // An entry too short for the record matches no later branch either, and leaves the error
    // empty.
    if (type == IPV6_RECVERR && data.size() >= sizeof(sock_extended_err)) {
      info.error = ReadExtendedError(data);
    } else if (type == IPV6_HOPLIMIT) {
      info.hop_limit = ReadByteInInt(data);
    } else if (type == IPV6_TCLASS) {
      info.traffic_class = ReadByteInInt(data);
    } else if (type == IPV6_PKTINFO && data.size() >= sizeof(in6_pktinfo)) {
      const auto packet = ReadValue<in6_pktinfo>(data);
      IpAddress to;
      to.family = AddressFamily::kIPv6;
      // Only the address is taken; the interface index beside it in in6_pktinfo is not kept.
      std::memcpy(to.bytes.data(), &packet.ipi6_addr, to.bytes.size());
      info.destination = to;
    }
  });
  return info;
}

}  // namespace quarnel
