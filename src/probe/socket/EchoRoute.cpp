#include "probe/socket/EchoRoute.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "probe/address/SocketAddress.h"
#include "probe/packet/EchoSizes.h"
#include "probe/socket/UniqueFd.h"

namespace quarnel {
namespace {

// The route's MTU, where rtnetlink cannot be asked: a cached path MTU from an
// earlier report may have lowered it below what a probe can try.
std::uint32_t RouteMtu(const IpAddress& destination) {
  UniqueFd udp(::socket(destination.IsV4() ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const SocketAddress to = ToSocketAddress(destination, 9);
  if (!udp || ::connect(udp.get(), to.get(), to.length) != 0) {
    return 0;
  }
  int mtu = 0;
  socklen_t length = sizeof mtu;
  if (::getsockopt(udp.get(), destination.IsV4() ? IPPROTO_IP : IPPROTO_IPV6,
                   destination.IsV4() ? IP_MTU : IPV6_MTU, &mtu, &length) != 0 ||
      mtu <= 0) {
    return 0;
  }
  return static_cast<std::uint32_t>(mtu);
}

}  // namespace

RouteInterface EchoRouteTowards(const IpAddress& destination) {
  RouteInterface route = RouteTowards(destination).value_or(RouteInterface{});
  if (route.mtu == 0) {
    route.mtu = RouteMtu(destination);
  }
  route.mtu = std::min(route.mtu, LargestEchoDatagram(destination.family));
  return route;
}

}  // namespace quarnel
