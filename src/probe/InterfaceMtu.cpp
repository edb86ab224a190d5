#include "probe/InterfaceMtu.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "probe/SocketAddress.h"
#include "probe/UniqueFd.h"

namespace quarnel {
namespace {

constexpr std::uint32_t kLargestDatagram = 65535;

struct IfAddrsDeleter {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

// The interface that holds `local`, this host's source address for the route.
std::optional<std::string> InterfaceHolding(const IpAddress& local) {
  ifaddrs* found = nullptr;
  if (::getifaddrs(&found) != 0) {
    return std::nullopt;
  }
  const std::unique_ptr<ifaddrs, IfAddrsDeleter> list(found);
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) {
      continue;
    }
    sockaddr_storage storage{};
    const socklen_t length = entry->ifa_addr->sa_family == AF_INET    ? sizeof(sockaddr_in)
                             : entry->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                                      : 0;
    if (length == 0) {
      continue;
    }
    std::memcpy(&storage, entry->ifa_addr, length);
    const std::optional<IpAddress> address = FromSocketAddress(storage, length);
    if (address && address->family == local.family && address->bytes == local.bytes) {
      return std::string(entry->ifa_name);
    }
  }
  return std::nullopt;
}

// A datagram socket connected towards `destination` (empty when there is no
// route): connecting one sends nothing; it looks the route up.
UniqueFd ConnectedTowards(const IpAddress& destination) {
  const int family = destination.IsV4() ? AF_INET : AF_INET6;
  UniqueFd udp(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!udp) {
    return udp;
  }
  const SocketAddress to = ToSocketAddress(destination, 9);
  if (::connect(udp.get(), to.get(), to.length) != 0) {
    return UniqueFd();
  }
  return udp;
}

// The interface that holds the source address of connected socket `udp`.
std::optional<std::string> InterfaceOfSource(const UniqueFd& udp) {
  sockaddr_storage local{};
  socklen_t local_length = sizeof local;
  if (::getsockname(udp.get(), reinterpret_cast<sockaddr*>(&local), &local_length) != 0) {
    return std::nullopt;
  }
  const std::optional<IpAddress> source = FromSocketAddress(local, local_length);
  return source ? InterfaceHolding(*source) : std::nullopt;
}

}  // namespace

std::string InterfaceNameTowards(const IpAddress& destination) {
  const UniqueFd udp = ConnectedTowards(destination);
  if (!udp) {
    return {};
  }
  return InterfaceOfSource(udp).value_or(std::string());
}

std::uint32_t InterfaceMtuTowards(const IpAddress& destination) {
  const UniqueFd udp = ConnectedTowards(destination);
  if (!udp) {
    return 0;
  }
  // The route's MTU, which a cached path MTU from an earlier report may
  // have lowered; the interface's own MTU is what a probe can try.
  int route_mtu = 0;
  socklen_t length = sizeof route_mtu;
  if (::getsockopt(udp.get(), destination.IsV4() ? IPPROTO_IP : IPPROTO_IPV6,
                   destination.IsV4() ? IP_MTU : IPV6_MTU, &route_mtu, &length) != 0) {
    route_mtu = 0;
  }
  std::uint32_t mtu = route_mtu > 0 ? static_cast<std::uint32_t>(route_mtu) : 0;
  const std::optional<std::string> name = InterfaceOfSource(udp);
  ifreq request{};
  if (name && name->size() < sizeof request.ifr_name) {
    std::memcpy(request.ifr_name, name->c_str(), name->size() + 1);
    if (::ioctl(udp.get(), SIOCGIFMTU, &request) == 0 && request.ifr_mtu > 0) {
      mtu = static_cast<std::uint32_t>(request.ifr_mtu);
    }
  }
  return mtu < kLargestDatagram ? mtu : kLargestDatagram;
}

}  // namespace quarnel
