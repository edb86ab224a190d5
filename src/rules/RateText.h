// How a rate in bytes per second is shown in a row and in the totals.
#pragma once

#include <cstdint>
#include <string>

namespace quarnel {

// "k kbytes/sec" with k = bytes_per_second div 1024 once k passes 10, else
// "v bytes/sec": so 11 x 1024 is the first rate shown in kilobytes.
std::string RateText(std::int64_t bytes_per_second);

}  // namespace quarnel
