/*
 * Decides whether an address may be probed by comparing its leading bits with lists of ranges.
 * ParseAddressRange turns text into a range, Holds tests one address against one range, and
 * AddressPolicy::Allows weighs the allowed list against the denied one. The constructor adds the
 * fixed denials, so every policy built from lists starts with them.
 */
#include "exporter/AddressRanges.h"

#include <algorithm>

#include "rules/IntegerText.h"

namespace quarnel::exporter {
namespace {

std::size_t Bits(const IpAddress& address) {
  return address.IsV4() ? 32 : 128;
}

// Counts from the top bit of the first byte, as prefixes do: bit 10 is bytes[1] shifted right by
// 5.
bool BitSet(const IpAddress& address, std::size_t bit) {
  return (address.bytes[bit / 8] >> (7 - bit % 8)) & 1;
}

// For literals known to parse: the result is dereferenced unchecked.
AddressRange Range(const char* text) {
  return *ParseAddressRange(text);
}

}  // namespace

bool AddressRange::Holds(const IpAddress& address) const {
  const IpAddress candidate = UnmappedAddress(address);
  if (candidate.family != base.family)
    return false;
  // Whole bytes first, then single bits: a /20 compares two bytes and bits 16 to 19, while a /0
  // compares nothing and holds its whole family.
  const std::size_t whole = prefix / 8;
  if (!std::equal(base.bytes.begin(), base.bytes.begin() + static_cast<std::ptrdiff_t>(whole),
                  candidate.bytes.begin()))
    return false;
  for (std::size_t bit = whole * 8; bit < prefix; ++bit) {
    if (BitSet(base, bit) != BitSet(candidate, bit))
      return false;
  }
  return true;
}

std::string AddressRange::ToString() const {
  return base.ToString() + "/" + std::to_string(prefix);
}

std::optional<AddressRange> ParseAddressRange(std::string_view text) {
  const std::size_t slash = text.find('/');
  const std::optional<IpAddress> address = ParseIpAddress(text.substr(0, slash));
  if (!address || address->scope_id != 0)
    return std::nullopt;
  std::size_t prefix = Bits(*address);
  if (slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    // The limit of three digits also keeps stoul from overflowing.
    if (!IsDecimalDigits(digits) || digits.size() > 3)
      return std::nullopt;
    prefix = std::stoul(std::string(digits));
    if (prefix > Bits(*address))
      return std::nullopt;
  }
  for (std::size_t bit = prefix; bit < Bits(*address); ++bit) {
    if (BitSet(*address, bit))
      return std::nullopt;
  }
  return AddressRange{*address, static_cast<std::uint8_t>(prefix)};
}

std::vector<AddressRange> AlwaysDenied() {
  return {Range("0.0.0.0/8"), Range("224.0.0.0/4"), Range("255.255.255.255/32"), Range("ff00::/8"),
          Range("::/128")};
}

AddressPolicy AddressPolicy::Default() {
  return AddressPolicy({Range("0.0.0.0/0"), Range("::/0")}, {});
}

AddressPolicy::AddressPolicy(std::vector<AddressRange> allowed, std::vector<AddressRange> denied)
    : allowed_(std::move(allowed)), denied_(std::move(denied)) {
  Deny(AlwaysDenied());
}

void AddressPolicy::Deny(const std::vector<AddressRange>& ranges) {
  for (const AddressRange& range : ranges) {
    // Skipping ranges already listed lets the same networks be denied again without growing the
    // list.
    if (std::find(denied_.begin(), denied_.end(), range) == denied_.end())
      denied_.push_back(range);
  }
}

bool AddressPolicy::Allows(const IpAddress& address) const {
  const auto holds = [&address](const AddressRange& range) { return range.Holds(address); };
  // An empty allowed list allows nothing.
  return std::any_of(allowed_.begin(), allowed_.end(), holds) &&
         std::none_of(denied_.begin(), denied_.end(), holds);
}

}  // namespace quarnel::exporter
