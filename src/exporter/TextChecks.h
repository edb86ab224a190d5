// What text from outside must be before the exporter repeats it: valid
// UTF-8 (Prometheus refuses a scrape with one bad label value), and, for a
// target, a host name or an address literal.
#pragma once

#include <string_view>

namespace quarnel::exporter {

// Whether `text` is well-formed UTF-8: no stray continuation byte, no
// truncated or overlong sequence, no surrogate, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// Whether `text` can name a target: an IPv4 address, an IPv6 address (with
// a %zone), or a host name of letters, digits, '-' and '_' in labels of 1 to
// 63 characters, none beginning or ending with '-', at most 253 characters
// (a trailing dot aside), the last label not all digits. International
// names go in their xn-- form.
bool IsHostOrAddress(std::string_view text);

}  // namespace quarnel::exporter
