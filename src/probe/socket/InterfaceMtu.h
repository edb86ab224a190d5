// The MTU and the name of the interface by which this host's route to an
// address leaves.
#pragma once

#include <cstdint>
#include <string>

#include "probe/address/IpAddress.h"

namespace quarnel {

// The largest datagram this host can send towards `destination` with
// fragmentation forbidden: the MTU of the route's output device (the
// loopback's for this host's own addresses), at most what one datagram of
// the family can be (IPv4 65535; IPv6 65575, a 65535-byte payload and its
// header). 0 when there is no route or the interface cannot be told.
std::uint32_t InterfaceMtuTowards(const IpAddress& destination);
// The name of that interface, e.g. "eth0"; "" when it cannot be told.
std::string InterfaceNameTowards(const IpAddress& destination);

}  // namespace quarnel
