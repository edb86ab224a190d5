#include "probe/socket/TransportSocket.h"

#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>

namespace quarnel {
namespace {

// Room for a burst of answers and others' segments that the filter let by.
constexpr int kReceiveBufferBytes = 1 << 20;
// Where the TCP checksum lies in a segment: the IPv6 raw socket fills it in.
constexpr int kTcpChecksumOffset = 16;

bool SetInt(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// The extended errors about our datagrams, and when each message came in.
bool AskForErrors(int fd, AddressFamily family) {
  SetInt(fd, SOL_SOCKET, SO_TIMESTAMPNS, 1);
  return family == AddressFamily::kIPv4 ? SetInt(fd, IPPROTO_IP, IP_RECVERR, 1)
                                        : SetInt(fd, IPPROTO_IPV6, IPV6_RECVERR, 1);
}

int ErrnoOr(int fallback) {
  return errno != 0 ? errno : fallback;
}

// A classic BPF program that keeps a TCP segment whose destination port
// lies in `ports`. An IPv4 raw socket's filter sees the datagram from its IP
// header on, an IPv6 one the segment alone.
bool AttachPortFilter(int fd, AddressFamily family, TcpPortBlock ports) {
  const auto first = static_cast<std::uint32_t>(ports.first);
  const auto last = first + ports.count - 1;
  const bool v4 = family == AddressFamily::kIPv4;
  // X: where the segment starts.
  sock_filter program[] = {
      v4 ? sock_filter BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0)
         : sock_filter BPF_STMT(BPF_LDX | BPF_IMM, 0),
      BPF_STMT(BPF_LD | BPF_H | BPF_IND, 2),  // the destination port
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, first, 0, 2),
      BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, last, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) == 0;
}

// What came in before the filter was there.
void DrainUnfiltered(int fd) {
  std::byte sink[1];
  while (::recv(fd, sink, sizeof sink, MSG_DONTWAIT | MSG_TRUNC) >= 0) {
  }
}

}  // namespace

UniqueFd OpenUdpProbeSocket(AddressFamily family, int& error) {
  const bool v4 = family == AddressFamily::kIPv4;
  UniqueFd fd = AboveStandardDescriptors(
      UniqueFd(::socket(v4 ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)));
  if (!fd) {
    error = ErrnoOr(EPERM);
    return fd;
  }
  sockaddr_storage local{};
  local.ss_family = v4 ? AF_INET : AF_INET6;
  const socklen_t length = v4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
  if ((!v4 && !SetInt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, 1)) ||
      ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), length) != 0 ||
      !AskForErrors(fd.get(), family)) {
    error = ErrnoOr(EPERM);
    return UniqueFd();
  }
  return fd;
}

UniqueFd OpenTcpProbeSocket(AddressFamily family, TcpPortBlock ports, int& error) {
  const bool v4 = family == AddressFamily::kIPv4;
  UniqueFd fd = AboveStandardDescriptors(
      UniqueFd(::socket(v4 ? AF_INET : AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_TCP)));
  if (!fd) {
    error = ErrnoOr(EPERM);
    return fd;
  }
  if (!AttachPortFilter(fd.get(), family, ports) ||
      (!v4 && (!SetInt(fd.get(), IPPROTO_IPV6, IPV6_CHECKSUM, kTcpChecksumOffset) ||
               !SetInt(fd.get(), IPPROTO_IPV6, IPV6_RECVHOPLIMIT, 1))) ||
      !AskForErrors(fd.get(), family)) {
    error = ErrnoOr(EPERM);
    return UniqueFd();
  }
  if (!SetInt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, kReceiveBufferBytes)) {
    SetInt(fd.get(), SOL_SOCKET, SO_RCVBUF, kReceiveBufferBytes);
  }
  DrainUnfiltered(fd.get());
  return fd;
}

}  // namespace quarnel
