// The route this host would take towards an address, as `ip route get` shows
// it: the interface it leaves by (its name, index and MTU) and the source
// address. Asked of the kernel over rtnetlink, which needs no privilege.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "probe/address/IpAddress.h"

namespace quarnel {

struct RouteInterface {
  std::string name;                 // "eth0"; "lo" for this host's own addresses
  std::uint32_t index = 0;          // the interface index
  std::uint32_t mtu = 0;            // the interface's MTU (0: could not be read)
  std::optional<IpAddress> source;  // the preferred source, if the route names one
  // The destination is one of this host's own addresses (the kernel's route
  // is of the local kind): what is sent to it never leaves the host.
  bool local = false;
};

// The route towards `destination` (a link-local IPv6 address through its
// scope's interface), or nothing when there is none or the kernel cannot be
// asked.
std::optional<RouteInterface> RouteTowards(const IpAddress& destination);

// The source address that a datagram to `destination` would leave with.
std::optional<IpAddress> SourceTowards(const IpAddress& destination);

// What one rtnetlink answer to a route query says: the output interface's
// index, the preferred source and whether the route is local. Pure, over the bytes that recv()
// gave; nothing for an error, a message of another kind or one cut short.
struct RouteReply {
  std::uint32_t interface_index = 0;
  std::optional<IpAddress> source;
  bool local = false;  // the route's type is RTN_LOCAL
};
std::optional<RouteReply> ReadRouteReply(std::span<const std::byte> message, AddressFamily family);

}  // namespace quarnel
