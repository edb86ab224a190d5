// What the exporter reads from outside: a scrape's timeout header, a targets
// file, a listen address, a web configuration, an Authorization header, a
// request's query and an address range. The first byte says which.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzInput.h"
#include "exporter/AddressRanges.h"
#include "exporter/BasicAuthHeader.h"
#include "exporter/ListenAddress.h"
#include "exporter/QueryText.h"
#include "exporter/ScrapeTimeout.h"
#include "exporter/TargetFile.h"
#include "exporter/TextChecks.h"
#include "exporter/WebConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarnel::exporter;
  if (size == 0) {
    return 0;
  }
  const unsigned kind = data[0] % 7;
  // An exact copy, so that a read past the end is caught.
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (kind == 0) {
    const auto parsed = ParseScrapeTimeout(text);
    quarnel::fuzz::Require(!parsed || parsed->count() > 0);
    const auto budget = ProbeBudget(text);
    quarnel::fuzz::Require(budget >= kShortestProbeBudget && budget <= kLongestProbeBudget);
  } else if (kind == 1) {
    const TargetList list = ParseTargets(text);
    for (const std::string& entry : list.hosts) {
      // An entry is a host and, after a space, what it is probed with: one
      // host may be listed with two choices, but no entry twice.
      quarnel::fuzz::Require(std::count(list.hosts.begin(), list.hosts.end(), entry) == 1);
      const Target target = ReadTargetEntry(entry);
      const std::string& host = target.host;
      quarnel::fuzz::Require(!host.empty() && host.find_first_of(" \t\r\n#") == std::string::npos);
      // What reaches a label value is valid UTF-8, and a host or an address.
      quarnel::fuzz::Require(IsValidUtf8(host) && IsHostOrAddress(host));
      quarnel::fuzz::Require(TargetEntry(target) == entry);
    }
  } else if (kind == 3) {
    const ParsedWebConfig parsed = ParseWebConfig(text, "/etc/quarnel/");
    quarnel::fuzz::Require(parsed.config.has_value() != !parsed.error.empty());
    if (parsed.config) {
      for (const auto& [user, hash] : parsed.config->basic_auth_users)
        quarnel::fuzz::Require(IsBcryptHash(hash) && !user.empty());
      for (const auto& [name, value] : parsed.config->headers)
        quarnel::fuzz::Require(value.find_first_of("\r\n") == std::string::npos);
    }
  } else if (kind == 4) {
    if (const auto credentials = ParseBasicAuthorization(text))
      quarnel::fuzz::Require(credentials->user.find(':') == std::string::npos);
  } else if (kind == 5) {
    QueryParameter(text, "target");
  } else if (kind == 6) {
    if (const auto range = ParseAddressRange(text)) {
      // A range holds its own base, and reads back as itself.
      quarnel::fuzz::Require(range->Holds(range->base));
      quarnel::fuzz::Require(ParseAddressRange(range->ToString()) == range);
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
