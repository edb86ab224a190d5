#include "probe/socket/SendOptions.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace quarnel {
namespace {

bool SetInt(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

}  // namespace

int SendOptions::Apply(int fd, AddressFamily family, bool dont_fragment, std::uint8_t ttl,
                       std::uint8_t tos) {
  const bool v4 = family == AddressFamily::kIPv4;
  const int level = v4 ? IPPROTO_IP : IPPROTO_IPV6;
  if (dont_fragment_ != dont_fragment) {
    // DF set (IPv6: no fragments from this host), and the route's cached
    // path MTU ignored, so that every probe really crosses the path; or
    // fragments wherever they are needed.
    const bool set = v4 ? SetInt(fd, level, IP_MTU_DISCOVER,
                                 dont_fragment ? IP_PMTUDISC_PROBE : IP_PMTUDISC_DONT)
                        : SetInt(fd, level, IPV6_DONTFRAG, dont_fragment ? 1 : 0) &&
                              SetInt(fd, level, IPV6_MTU_DISCOVER,
                                     dont_fragment ? IPV6_PMTUDISC_PROBE : IPV6_PMTUDISC_DONT);
    if (!set) {
      dont_fragment_.reset();
      return errno;
    }
    dont_fragment_ = dont_fragment;
  }
  if (ttl_ != ttl) {
    if (!SetInt(fd, level, v4 ? IP_TTL : IPV6_UNICAST_HOPS, ttl)) {
      ttl_.reset();
      return errno;
    }
    ttl_ = ttl;
  }
  if (tos_ != tos) {
    if (!SetInt(fd, level, v4 ? IP_TOS : IPV6_TCLASS, tos)) {
      tos_.reset();
      return errno;
    }
    tos_ = tos;
  }
  return 0;
}

}  // namespace quarnel
