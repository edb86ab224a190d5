/*
 * Builds the hint only when the address passes the link-local test, so callers need no check
 * first.
 */
#include "pathtext/ScopeHint.h"

namespace quarnel::pathtext {

bool NeedsScope(const IpAddress& address) {
  // The mask keeps the top two bits: 0xbf gives 0x80, 0xc0 does not.
  return address.IsV6() && address.scope_id == 0 && address.bytes[0] == 0xfe &&
         (address.bytes[1] & 0xc0) == 0x80;
}

std::optional<std::string> MissingScopeHint(const IpAddress& address) {
  if (!NeedsScope(address))
    return std::nullopt;
  const std::string text = address.ToString();
  return text + " is a link-local address, which needs the interface it is on: " +
         "use: address%<ifname|scope-id>, e.g. " + text + "%eth0";
}

}  // namespace quarnel::pathtext
