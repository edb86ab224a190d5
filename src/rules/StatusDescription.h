// A plain English sentence for a probe status, for tooltips and the terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel {

// What `status` (a value of the probes' last-error code or the -1 of a probe
// that could not open its socket) means, as one sentence. Small positive
// numbers are the errno of a failed socket open; unknown numbers are named
// as such. `program` is the binary that the permission hint names (empty: a
// placeholder). `over_ipv6`: the echo was an ICMPv6 one, whose size limits
// are IPv6's.
std::string DescribeStatus(std::int32_t status, std::string_view program = {},
                           bool over_ipv6 = false);

// The same for a benchmark step, whose echoes never set the don't-fragment
// flag: there 11009 can only mean a size above what one echo carries (65507
// bytes of payload over IPv4, 65527 over IPv6).
std::string DescribeBenchmarkStatus(std::int32_t status, std::string_view program = {},
                                    bool over_ipv6 = false);

}  // namespace quarnel
