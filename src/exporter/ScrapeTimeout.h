// How long a /probe may take: what Prometheus says in the scrape's
// X-Prometheus-Scrape-Timeout-Seconds header, less a margin for the answer
// to travel back, within bounds.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace quarnel::exporter {

inline constexpr std::chrono::milliseconds kDefaultScrapeTimeout{10000};
inline constexpr std::chrono::milliseconds kScrapeMargin{500};
inline constexpr std::chrono::milliseconds kShortestProbeBudget{100};
inline constexpr std::chrono::milliseconds kLongestProbeBudget{120000};

// The header's value as a number of seconds ("10", "9.5", "0.25"), or
// nothing for a text that is not one, or is not above zero.
std::optional<std::chrono::milliseconds> ParseScrapeTimeout(std::string_view header);

// The time a diagnosis may take for a scrape with this header (absent: empty
// text): the header's time (else 10 s) less half a second, but never less
// than a tenth of it nor than 100 ms, nor more than 2 minutes.
std::chrono::milliseconds ProbeBudget(std::string_view header);

}  // namespace quarnel::exporter
