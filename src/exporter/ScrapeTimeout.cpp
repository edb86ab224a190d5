/*
 * Turns the scrape's timeout header into the time a probe may take: a small decimal parser feeds a
 * clamp, and a text it refuses counts as the default timeout.
 */
#include "exporter/ScrapeTimeout.h"

#include <algorithm>
#include <cstdint>

namespace quarnel::exporter {

std::optional<std::chrono::milliseconds> ParseScrapeTimeout(std::string_view header) {
  // Digits, an optional point and digits; read to the millisecond, without
  // the locale or the range troubles of strtod.
  std::int64_t millis = 0;
  std::size_t at = 0;
  bool digits = false;
  for (; at < header.size() && header[at] >= '0' && header[at] <= '9'; ++at) {
    digits = true;
    // Capped at each digit, so that neither a long number nor the factor of 1000 below can
    // overflow.
    millis = std::min<std::int64_t>(millis * 10 + (header[at] - '0'), 1'000'000'000);
  }
  millis *= 1000;
  if (at < header.size() && header[at] == '.') {
    ++at;
    // "9.5" gives 9000 + 5 * 100 = 9500. After three digits the scale is 0: more are accepted but
    // add nothing, so "0.0004" ends as zero and is refused.
    std::int64_t scale = 100;
    for (; at < header.size() && header[at] >= '0' && header[at] <= '9'; ++at) {
      digits = true;
      millis += (header[at] - '0') * scale;
      scale /= 10;
    }
  }
  if (!digits || at != header.size() || millis <= 0)
    return std::nullopt;
  return std::chrono::milliseconds(millis);
}

std::chrono::milliseconds ProbeBudget(std::string_view header) {
  const std::chrono::milliseconds timeout =
      ParseScrapeTimeout(header).value_or(kDefaultScrapeTimeout);
  // 10 s gives 9500 ms; 0.4 s gives max(-100, 40, 100) = 100 ms.
  const std::chrono::milliseconds budget =
      std::max({timeout - kScrapeMargin, timeout / 10, kShortestProbeBudget});
  return std::min(budget, kLongestProbeBudget);
}

}  // namespace quarnel::exporter
