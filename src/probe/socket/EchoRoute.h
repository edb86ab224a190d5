// The route that echoes towards an address take, as the engines tell it: the
// interface they leave by, with the largest datagram it lets go, and the
// source address.
#pragma once

#include "probe/address/IpAddress.h"
#include "probe/socket/Route.h"

namespace quarnel {

// The route towards `destination` with `mtu` the largest datagram this host
// can send towards it with fragmentation forbidden: the MTU of the route's
// output device (the loopback's for this host's own addresses), at most what
// one datagram of the family can be (IPv4 65535; IPv6 65575, a 65535-byte
// payload and its header). Where rtnetlink cannot be asked, the route's MTU
// alone (the name and index unknown). Each field is empty (0, "", none) where
// it cannot be told.
RouteInterface EchoRouteTowards(const IpAddress& destination);

}  // namespace quarnel
