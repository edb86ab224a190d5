// What to tell a user who gave a link-local IPv6 address without the
// interface it is on: no echo can be sent there, and the system's own
// error ("Invalid argument") does not say why.
#pragma once

#include <optional>
#include <string>

#include "probe/address/IpAddress.h"

namespace quarnel::pathtext {

// Whether `address` is link-local IPv6 (fe80::/10) without a scope id.
bool NeedsScope(const IpAddress& address);

// For such an address, a sentence that says so and how to give the
// interface, in ping's words ("use: address%<ifname|scope-id>"); nothing for
// any other address.
std::optional<std::string> MissingScopeHint(const IpAddress& address);

}  // namespace quarnel::pathtext
