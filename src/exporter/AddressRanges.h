// --probe.allow and --probe.deny: the address ranges that /probe may send
// to. A destination is allowed when an allowed range holds it and no denied
// one does (a denial wins).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probe/address/IpAddress.h"

namespace quarnel::exporter {

struct AddressRange {
  IpAddress base;  // with the bits past the prefix cleared
  std::uint8_t prefix = 0;

  bool Holds(const IpAddress& address) const;
  std::string ToString() const;
  bool operator==(const AddressRange&) const = default;
};

// "198.51.100.0/24", "2001:db8::/32", or an address alone (a range of one).
// Nothing for anything else, a prefix longer than the family has, or an
// address with bits set past its prefix (a likely typo: 10.1.2.3/8).
std::optional<AddressRange> ParseAddressRange(std::string_view text);

class AddressPolicy {
 public:
  // Everything allowed but what no echo should go to: multicast, the
  // limited broadcast, "this network" (0.0.0.0/8) and the unspecified IPv6
  // address. (An IPv4-mapped address is judged as the IPv4 one it carries.)
  static AddressPolicy Default();
  AddressPolicy(std::vector<AddressRange> allowed, std::vector<AddressRange> denied);

  bool Allows(const IpAddress& address) const;
  // Adds denials, e.g. the broadcast addresses of this host's own networks.
  void Deny(const std::vector<AddressRange>& ranges);

  const std::vector<AddressRange>& Allowed() const { return allowed_; }
  const std::vector<AddressRange>& Denied() const { return denied_; }

 private:
  std::vector<AddressRange> allowed_;
  std::vector<AddressRange> denied_;
};

// What no echo should go to, denied whatever the options allow.
std::vector<AddressRange> AlwaysDenied();

}  // namespace quarnel::exporter
