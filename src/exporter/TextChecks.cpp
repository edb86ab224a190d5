/*
 * Checks text byte by byte: IsValidUtf8 decodes each sequence, and IsHostOrAddress tries the
 * address parser before the host name rules. An IPv4 literal passes through the parser alone,
 * since IsHostName refuses a last label of digits.
 */
#include "exporter/TextChecks.h"

#include <cstdint>

#include "probe/address/IpAddress.h"

namespace quarnel::exporter {
namespace {

constexpr std::size_t kLongestName = 253;
constexpr std::size_t kLongestLabel = 63;

bool IsLabelCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool IsHostName(std::string_view name) {
  // One trailing dot is dropped, so "example.com." passes, while "example.com.." still fails on
  // its empty last label.
  if (!name.empty() && name.back() == '.')
    name.remove_suffix(1);
  if (name.empty() || name.size() > kLongestName)
    return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = name.find('.', start);
    const std::string_view label =
        name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (label.empty() || label.size() > kLongestLabel || label.front() == '-' ||
        label.back() == '-')
      return false;
    for (const char c : label) {
      if (!IsLabelCharacter(c))
        return false;
    }
    if (dot == std::string_view::npos) {
      // A last label of digits alone makes the text look like an address
      // (10.1, 1.2.3.4.5): resolvers read such texts as numbers.
      return label.find_first_not_of("0123456789") != std::string_view::npos;
    }
    start = dot + 1;
  }
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    if (lead < 0x80) {
      ++at;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    // 0xc0 and 0xc1 could only begin overlong forms of ASCII, so the range starts at 0xc2.
    if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
      code = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      code = lead & 0x0f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;  // a continuation byte, an overlong lead, or past U+10FFFF
    }
    // Must come before the loop, which would otherwise read past the end of the text.
    if (text.size() - at < length)
      return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[at + k]);
      if ((next & 0xc0) != 0x80)
        return false;
      // Each continuation byte adds six bits: e2 82 ac goes from 0x2 to 0x82 to 0x20ac.
      code = (code << 6) | (next & 0x3f);
    }
    // Some bad sequences show only once decoded: e0 80 80 gives 0 (overlong), ed a0 80 gives
    // 0xd800 (a surrogate), f4 90 80 80 gives 0x110000 (too high).
    if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10ffff)) ||
        (code >= 0xd800 && code <= 0xdfff))
      return false;
    at += length;
  }
  return true;
}

bool IsHostOrAddress(std::string_view text) {
  if (text.empty())
    return false;
  if (ParseIpAddress(text))
    return true;
  return IsHostName(text);
}

}  // namespace quarnel::exporter
