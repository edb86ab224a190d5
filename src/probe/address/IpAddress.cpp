/*
 * Turns address literals into IpAddress values and back, and sorts out the addresses that need
 * special handling. Bytes stay in network order throughout, so IPv4 values are converted only
 * where they are compared with host-order constants. A default IpAddress is IPv4 with zeroed bytes
 * and no scope, and the functions here build on that by setting only what differs.
 */
#include "probe/address/IpAddress.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "rules/IntegerText.h"

namespace quarnel {

IpAddress IpAddress::V4(std::uint32_t network_order) {
  IpAddress address;
  std::memcpy(address.bytes.data(), &network_order, sizeof network_order);
  return address;
}

std::uint32_t IpAddress::V4NetworkOrder() const {
  std::uint32_t value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

std::string IpAddress::ToString() const {
  char text[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
  if (IsV4()) {
    inet_ntop(AF_INET, bytes.data(), text, sizeof text);
    return text;
  }
  inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
  std::string result = text;
  if (scope_id != 0) {
    char name[IF_NAMESIZE] = {};
    result += '%';
    // The interface may be gone by now; its index is then printed, which ParseIpAddress also
    // accepts.
    result +=
        if_indextoname(scope_id, name) != nullptr ? std::string(name) : std::to_string(scope_id);
  }
  return result;
}

// Unlike operator==, this takes fe80::1%2 and fe80::1%3 as equal.
bool SameHostAddress(const IpAddress& a, const IpAddress& b) {
  return a.family == b.family && a.bytes == b.bytes;
}

IpAddress UnmappedAddress(const IpAddress& address) {
  const auto& b = address.bytes;
  const bool mapped =
      address.IsV6() &&
      std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; }) &&
      b[10] == 0xFF && b[11] == 0xFF;
  if (!mapped)
    return address;
  IpAddress v4;
  std::copy(b.begin() + 12, b.end(), v4.bytes.begin());
  return v4;
}

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  // Longer than any literal: not one, and no copy of unbounded text is made.
  if (text.empty() || text.size() > INET6_ADDRSTRLEN + IF_NAMESIZE ||
      text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string copy(text);
  IpAddress address;
  if (inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) {
    return address;
  }
  // Without a '%', percent is npos and substr keeps the whole text.
  const std::size_t percent = copy.find('%');
  const std::string literal = copy.substr(0, percent);
  address.family = AddressFamily::kIPv6;
  if (inet_pton(AF_INET6, literal.c_str(), address.bytes.data()) != 1) {
    return std::nullopt;
  }
  if (percent != std::string::npos) {
    const std::string scope = copy.substr(percent + 1);
    if (scope.empty()) {
      return std::nullopt;
    }
    address.scope_id = if_nametoindex(scope.c_str());
    // Interface names go first, so an interface whose name is all digits wins over the index of
    // that number.
    if (address.scope_id == 0) {
      // A numeric scope names the interface by its index.
      if (!IsDecimalDigits(scope) || scope.size() > 9) {
        return std::nullopt;
      }
      address.scope_id = static_cast<std::uint32_t>(std::stoul(scope));
      // Index 0 means no scope, so "fe80::1%0" is refused rather than read as unscoped.
      if (address.scope_id == 0) {
        return std::nullopt;
      }
    }
  }
  return address;
}

bool IsRefusedDestination(const IpAddress& destination) {
  if (destination.IsV4()) {
    const std::uint32_t host = ntohl(destination.V4NetworkOrder());
    return host == INADDR_ANY || host == INADDR_BROADCAST || IN_MULTICAST(host);
  }
  const auto& b = destination.bytes;
  const auto zero = [](std::uint8_t x) { return x == 0; };
  const bool unspecified = std::all_of(b.begin(), b.end(), zero);
  const bool mapped =
      std::all_of(b.begin(), b.begin() + 10, zero) && b[10] == 0xFF && b[11] == 0xFF;
  // A first byte of 0xFF marks IPv6 multicast (ff00::/8).
  return unspecified || b[0] == 0xFF || mapped;
}

}  // namespace quarnel
