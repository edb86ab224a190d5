// What follows from a path MTU: the TCP MSS and the MTU of a tunnel carried
// over the path.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "probe/address/IpAddress.h"

namespace quarnel::path {

struct TunnelAdvice {
  std::string_view name;    // "WireGuard", "GRE", "IPIP", "VXLAN"
  std::string_view detail;  // what the overhead is made of, e.g. "IPv4 20 + UDP 8 + WireGuard 32"
  std::uint32_t overhead = 0;
  std::uint32_t mtu = 0;  // path MTU - overhead (0 where that is below 68, IPv4's least link MTU)
};

struct Advice {
  std::uint32_t mtu = 0;
  std::uint32_t tcp_mss = 0;  // MTU - 40 (IPv4) or - 60 (IPv6)
  std::vector<TunnelAdvice> tunnels;
};

// TCP's smallest segment that every host takes (RFC 879), and the smallest
// MTU a WireGuard interface may have and still carry IPv6: below them no
// MSS or WireGuard MTU is advised.
inline constexpr std::uint32_t kSmallestMss = 536;
inline constexpr std::uint32_t kSmallestWireGuardMtu = 1280;

// The advice for a path MTU towards a host of `family`: the tunnels' outer
// headers are of that family, since they are carried over this path.
Advice AdviceFor(std::uint32_t path_mtu, AddressFamily family);

}  // namespace quarnel::path
