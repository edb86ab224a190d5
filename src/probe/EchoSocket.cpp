#include "probe/EchoSocket.h"

#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "probe/IcmpStatus.h"

namespace quarnel {
namespace {

// Room for a burst of others' ICMP on a raw socket before ours is dropped.
constexpr int kReceiveBufferBytes = 1 << 20;

bool SetInt(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// The kernel picks the echo identifier of a ping socket (its port) and keeps
// others' traffic away from it.
UniqueFd OpenPingSocket(std::uint16_t& identifier) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (!fd) {
    return fd;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  socklen_t length = sizeof local;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      !SetInt(fd.get(), IPPROTO_IP, IP_RECVTTL, 1) ||
      !SetInt(fd.get(), IPPROTO_IP, IP_RECVTOS, 1)) {
    return UniqueFd();
  }
  identifier = ntohs(local.sin_port);
  return fd;
}

// A raw socket sees every ICMP packet of the host; the filter lets through
// only what can be about an echo of ours.
UniqueFd OpenRawSocket() {
  UniqueFd fd(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (!fd) {
    return fd;
  }
  icmp_filter filter{};
  filter.data = ~((1u << kIcmpEchoReply) | (1u << kIcmpDestinationUnreachable) |
                  (1u << kIcmpTimeExceeded) | (1u << kIcmpParameterProblem));
  if (::setsockopt(fd.get(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter) != 0) {
    return UniqueFd();
  }
  // Root may go past the system's ceiling; anyone else gets what it allows.
  if (!SetInt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, kReceiveBufferBytes)) {
    SetInt(fd.get(), SOL_SOCKET, SO_RCVBUF, kReceiveBufferBytes);
  }
  return fd;
}

}  // namespace

std::optional<EchoSocket> EchoSocket::Open(AddressFamily family, int& error) {
  if (family != AddressFamily::kIPv4) {
    error = EAFNOSUPPORT;
    return std::nullopt;
  }
  std::uint16_t identifier = 0;
  PacketFraming framing = PacketFraming::kIcmpOnly;
  UniqueFd fd = OpenPingSocket(identifier);
  if (!fd) {
    fd = OpenRawSocket();
    framing = PacketFraming::kIpHeader;
    // Like ping: the process id tells our echoes from other programs'.
    identifier = static_cast<std::uint16_t>(::getpid() & 0xFFFF);
  }
  if (!fd || !SetInt(fd.get(), IPPROTO_IP, IP_RECVERR, 1)) {
    error = errno != 0 ? errno : EPERM;
    return std::nullopt;
  }
  return EchoSocket(std::move(fd), family, framing, identifier);
}

int EchoSocket::Apply(bool dont_fragment, std::uint8_t ttl, std::uint8_t tos) {
  const int fd = fd_.get();
  if (dont_fragment_ != dont_fragment) {
    // DF set, and the route's cached path MTU ignored, so that every probe
    // really crosses the path; or fragments wherever they are needed.
    if (!SetInt(fd, IPPROTO_IP, IP_MTU_DISCOVER,
                dont_fragment ? IP_PMTUDISC_PROBE : IP_PMTUDISC_DONT)) {
      dont_fragment_.reset();
      return errno;
    }
    dont_fragment_ = dont_fragment;
  }
  if (ttl_ != ttl) {
    if (!SetInt(fd, IPPROTO_IP, IP_TTL, ttl)) {
      ttl_.reset();
      return errno;
    }
    ttl_ = ttl;
  }
  if (tos_ != tos) {
    if (!SetInt(fd, IPPROTO_IP, IP_TOS, tos)) {
      tos_.reset();
      return errno;
    }
    tos_ = tos;
  }
  return 0;
}

}  // namespace quarnel
