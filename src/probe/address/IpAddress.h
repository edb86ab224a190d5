// An IPv4 or IPv6 address as the echo engine and its callers pass it around.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel {

enum class AddressFamily : std::uint8_t { kIPv4, kIPv6 };

struct IpAddress {
  AddressFamily family = AddressFamily::kIPv4;
  // IPv4: the first 4 bytes, in network byte order; the rest zero.
  // IPv6: all 16 bytes, in network byte order.
  std::array<std::uint8_t, 16> bytes{};
  // IPv6 only: the interface of a link-local address (0: none).
  std::uint32_t scope_id = 0;

  // From a 32-bit IPv4 address in network byte order, as the ICMP API passes it.
  static IpAddress V4(std::uint32_t network_order);
  // The IPv4 address in network byte order; only meaningful for kIPv4.
  std::uint32_t V4NetworkOrder() const;

  bool IsV4() const { return family == AddressFamily::kIPv4; }
  bool IsV6() const { return family == AddressFamily::kIPv6; }

  // Dotted quad, or the RFC 5952 text of an IPv6 address with "%scope" where
  // it has a scope id.
  std::string ToString() const;

  bool operator==(const IpAddress&) const = default;
};

// Whether `a` and `b` name the same host: the same family and bytes. The
// scope of a link-local address only says which interface leads there.
bool SameHostAddress(const IpAddress& a, const IpAddress& b);

// The IPv4 address that an IPv4-mapped IPv6 address (::ffff:a.b.c.d) stands
// for, which is how such an address is probed; any other address as it is.
IpAddress UnmappedAddress(const IpAddress& address);

// The address that `text` spells as an IPv4 or IPv6 literal (an IPv6 one may
// carry a "%interface" scope), or nothing. Never looks a name up.
std::optional<IpAddress> ParseIpAddress(std::string_view text);

// Destinations that no echo may go to: unspecified, the IPv4 all-ones
// address (also what an unresolved host gives), multicast, and an
// IPv4-mapped IPv6 address, which no ICMPv6 echo can reach. A directed
// broadcast the kernel refuses on its own, as no socket of ours allows
// broadcasts.
bool IsRefusedDestination(const IpAddress& destination);

}  // namespace quarnel
