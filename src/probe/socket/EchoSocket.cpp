#include "probe/socket/EchoSocket.h"

#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "probe/packet/EchoPayload.h"
#include "probe/packet/Icmp6Status.h"
#include "probe/packet/IcmpStatus.h"
#include "probe/socket/EchoFilter.h"
#include "probe/socket/TransmitStamp.h"

namespace quarnel {
namespace {

// Room for a burst of others' ICMP on a raw socket before ours is dropped.
constexpr int kReceiveBufferBytes = 1 << 20;

bool SetInt(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// The kernel picks the echo identifier of a ping socket (its port) and keeps
// others' traffic away from it.
UniqueFd OpenPingSocket(AddressFamily family, std::uint16_t& identifier) {
  const bool v4 = family == AddressFamily::kIPv4;
  UniqueFd fd(::socket(v4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC,
                       v4 ? IPPROTO_ICMP : IPPROTO_ICMPV6));
  if (!fd) {
    return fd;
  }
  sockaddr_storage local{};
  local.ss_family = v4 ? AF_INET : AF_INET6;
  socklen_t length = v4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), length) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return UniqueFd();
  }
  // The port sits at the same place in both families' addresses.
  identifier = ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
  return fd;
}

// A raw socket sees every ICMP packet of the host; the type filter lets
// through only the types that can be about an echo of ours (an ICMPv6 one
// echo replies alone: its errors about our echoes come through the error
// queue). The kernel filter on the identifier comes later, with the first
// message that is not ours (FilterOthers).
UniqueFd OpenRawSocket(AddressFamily family) {
  const bool v4 = family == AddressFamily::kIPv4;
  UniqueFd fd(::socket(v4 ? AF_INET : AF_INET6, SOCK_RAW | SOCK_CLOEXEC,
                       v4 ? IPPROTO_ICMP : IPPROTO_ICMPV6));
  if (!fd) {
    return fd;
  }
  if (v4) {
    icmp_filter filter{};
    filter.data = ~((1u << kIcmpEchoReply) | (1u << kIcmpDestinationUnreachable) |
                    (1u << kIcmpTimeExceeded) | (1u << kIcmpParameterProblem));
    if (::setsockopt(fd.get(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter) != 0) {
      return UniqueFd();
    }
  } else {
    icmp6_filter filter{};
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(kIcmp6EchoReply, &filter);
    if (::setsockopt(fd.get(), IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) != 0) {
      return UniqueFd();
    }
  }
  // Root may go past the system's ceiling; anyone else gets what it allows.
  if (!SetInt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, kReceiveBufferBytes)) {
    SetInt(fd.get(), SOL_SOCKET, SO_RCVBUF, kReceiveBufferBytes);
  }
  return fd;
}

// What every received message and every failed datagram should tell. An
// IPv4 raw socket hands over the IP header, which tells TTL and TOS itself.
// The receive stamp lets a round trip end when the answer arrived, not when
// a busy caller came round to read it; without it the read time counts.
bool AskForAncillaryData(int fd, AddressFamily family, bool ping) {
  SetInt(fd, SOL_SOCKET, SO_TIMESTAMPNS, 1);
  if (family == AddressFamily::kIPv4) {
    return (!ping ||
            (SetInt(fd, IPPROTO_IP, IP_RECVTTL, 1) && SetInt(fd, IPPROTO_IP, IP_RECVTOS, 1))) &&
           SetInt(fd, IPPROTO_IP, IP_RECVERR, 1);
  }
  // The address a report was sent to is the source of the request it
  // quotes, which the ICMPv6 checksum of that request covers.
  return SetInt(fd, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, 1) &&
         SetInt(fd, IPPROTO_IPV6, IPV6_RECVTCLASS, 1) &&
         SetInt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1) && SetInt(fd, IPPROTO_IPV6, IPV6_RECVERR, 1);
}

}  // namespace

std::optional<EchoSocket> EchoSocket::Open(AddressFamily family, int& error) {
  std::uint16_t identifier = 0;
  PacketFraming framing = PacketFraming::kIcmpOnly;
  bool ping = true;
  UniqueFd fd = OpenPingSocket(family, identifier);
  if (!fd) {
    // Drawn, not the process id, which anyone on the host can read and
    // anyone off it can guess; the payload's cookie still tells our echoes
    // from another program's with the same number.
    identifier = RandomEchoNumber();
    fd = OpenRawSocket(family);
    // An ICMPv6 raw socket, too, hands over the message without its header.
    framing = family == AddressFamily::kIPv4 ? PacketFraming::kIpHeader : PacketFraming::kIcmpOnly;
    ping = false;
  }
  fd = AboveStandardDescriptors(std::move(fd));
  if (!fd || !AskForAncillaryData(fd.get(), family, ping)) {
    error = errno != 0 ? errno : EPERM;
    return std::nullopt;
  }
  return EchoSocket(std::move(fd), family, framing, identifier, ping);
}

int EchoSocket::Apply(bool dont_fragment, std::uint8_t ttl, std::uint8_t tos) {
  return options_.Apply(fd_.get(), family_, dont_fragment, ttl, tos);
}

bool EchoSocket::FilterOthers() {
  if (ping_) {
    return true;
  }
  // Tried once: a refusal would only come again, at a call per message.
  if (!filtered_) {
    filtered_ = AttachEchoAnswerFilter(fd_.get(), family_, identifier_) == 0;
  }
  return *filtered_;
}

bool EchoSocket::ReportTransmitStamps() {
  if (!reports_stamps_) {
    reports_stamps_ =
        SetInt(fd_.get(), SOL_SOCKET, SO_TIMESTAMPING, static_cast<int>(TransmitStampReporting()));
  }
  return *reports_stamps_;
}

}  // namespace quarnel
