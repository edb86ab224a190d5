// The MTU and the name of the interface by which this host's route to an
// address leaves.
#pragma once

#include <cstdint>
#include <string>

#include "probe/IpAddress.h"

namespace quarnel {

// The largest datagram this host can send towards `destination` with
// fragmentation forbidden: the outgoing interface's MTU, at most 65535.
// 0 when there is no route or the interface cannot be told.
std::uint32_t InterfaceMtuTowards(const IpAddress& destination);
// The name of that interface, e.g. "eth0"; "" when it cannot be told.
std::string InterfaceNameTowards(const IpAddress& destination);

}  // namespace quarnel
