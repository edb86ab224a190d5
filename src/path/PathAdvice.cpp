#include "path/PathAdvice.h"

#include "probe/packet/EchoSizes.h"

namespace quarnel::path {
namespace {

struct Encapsulation {
  std::string_view name;
  std::string_view detail;
  std::uint32_t overhead;
};

// The outer headers each tunnel adds to every inner packet. VXLAN carries
// an Ethernet frame, so its inner Ethernet header counts too.
constexpr Encapsulation kOverIPv4[] = {
    {"WireGuard", "IPv4 20 + UDP 8 + WireGuard 32", 60},
    {"GRE", "IPv4 20 + GRE 4", 24},
    {"IPIP", "IPv4 20", 20},
    {"VXLAN", "IPv4 20 + UDP 8 + VXLAN 8 + Ethernet 14", 50},
};
constexpr Encapsulation kOverIPv6[] = {
    {"WireGuard", "IPv6 40 + UDP 8 + WireGuard 32", 80},
    {"GRE", "IPv6 40 + GRE 4", 44},
    {"IPIP", "IPv6 40 (IP in IPv6)", 40},
    {"VXLAN", "IPv6 40 + UDP 8 + VXLAN 8 + Ethernet 14", 70},
};

}  // namespace

Advice AdviceFor(std::uint32_t path_mtu, AddressFamily family) {
  Advice advice;
  advice.mtu = path_mtu;
  // TCP's own header is 20 bytes; below it IPv4 takes 20, IPv6 40.
  const std::uint32_t tcp_ip = family == AddressFamily::kIPv4 ? 40 : 60;
  advice.tcp_mss = path_mtu > tcp_ip ? path_mtu - tcp_ip : 0;
  for (const Encapsulation& e : family == AddressFamily::kIPv4 ? kOverIPv4 : kOverIPv6) {
    // A tunnel interface is a link too: none narrower than IPv4's least.
    const bool fits = path_mtu >= e.overhead + SmallestLinkMtu(AddressFamily::kIPv4);
    advice.tunnels.push_back(
        TunnelAdvice{e.name, e.detail, e.overhead, fits ? path_mtu - e.overhead : 0});
  }
  return advice;
}

}  // namespace quarnel::path
