/*
 * Chooses the unit by whole kilobytes, remainder dropped: 11263 gives 10 and stays in bytes.
 */
#include "rules/RateText.h"

namespace quarnel {

std::string RateText(std::int64_t bytes_per_second) {
  const std::int64_t kilobytes = bytes_per_second / 1024;
  if (kilobytes > 10)
    return std::to_string(kilobytes) + " kbytes/sec";
  return std::to_string(bytes_per_second) + " bytes/sec";
}

}  // namespace quarnel
