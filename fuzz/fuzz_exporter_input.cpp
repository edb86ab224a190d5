// What the exporter reads from outside: a scrape's timeout header, a targets
// file and a listen address. The first byte says which.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "exporter/ListenAddress.h"
#include "exporter/ScrapeTimeout.h"
#include "exporter/TargetFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarnel::exporter;
  if (size == 0) {
    return 0;
  }
  const unsigned kind = data[0] % 3;
  // An exact copy, so that a read past the end is caught.
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (kind == 0) {
    const auto parsed = ParseScrapeTimeout(text);
    quarnel::fuzz::Require(!parsed || parsed->count() > 0);
    const auto budget = ProbeBudget(text);
    quarnel::fuzz::Require(budget >= kShortestProbeBudget && budget <= kLongestProbeBudget);
  } else if (kind == 1) {
    const TargetList list = ParseTargets(text);
    for (const std::string& host : list.hosts) {
      quarnel::fuzz::Require(!host.empty() && host.find_first_of(" \t\r\n#") == std::string::npos);
      quarnel::fuzz::Require(std::count(list.hosts.begin(), list.hosts.end(), host) == 1);
    }
  } else {
    const auto address = ParseListenAddress(text);
    // A numeric address alone, never a name for a resolver, and a real port.
    quarnel::fuzz::Require(
        !address || (address->port >= 1 && address->port <= 65535 &&
                     address->host.find_first_not_of("0123456789abcdef.:") == std::string::npos));
  }
  return 0;
}
