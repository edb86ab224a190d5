/*
 * Turns an Authorization header into a user and a password, or into nothing if any step fails.
 * ParseBasicAuthorization checks length and scheme, trims spaces, has Base64 decode the rest and
 * splits the outcome at a colon.
 */
#include "exporter/BasicAuthHeader.h"

#include <cstdint>

namespace quarnel::exporter {
namespace {

// Longer than any credentials a person or Prometheus would send.
constexpr std::size_t kLongestHeader = 8192;

int Sextet(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

std::optional<std::string> Base64(std::string_view text) {
  if (text.size() % 4 != 0)
    return std::nullopt;
  std::size_t padding = 0;
  // At most two '=' are taken off; a further one stays in the body, where Sextet refuses it.
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
    ++padding;
  const std::string_view body = text.substr(0, text.size() - padding);
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : body) {
    const int value = Sextet(c);
    if (value < 0)
      return std::nullopt;
    // "TWE=" gives 19, 22 and 4: after two sextets 12 bits are held and 'M' leaves, after the
    // third 10 and 'a' leaves, with two zero bits over. "TWF=" would leave 01 and is refused.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out += static_cast<char>((bits >> held) & 0xff);
    }
  }
  // What the last sextet carried past the last byte must be zero.
  if ((bits & ((1u << held) - 1)) != 0)
    return std::nullopt;
  return out;
}

}  // namespace

std::optional<BasicCredentials> ParseBasicAuthorization(std::string_view header) {
  if (header.size() > kLongestHeader)
    return std::nullopt;
  constexpr std::string_view kScheme = "basic";
  // Being longer than the scheme guarantees that rest.front() below has a character.
  if (header.size() <= kScheme.size())
    return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = header[i];
    // Setting 0x20 folds capitals, so "BASIC" passes too.
    if ((c | 0x20) != kScheme[i])
      return std::nullopt;
  }
  std::string_view rest = header.substr(kScheme.size());
  if (rest.front() != ' ')
    return std::nullopt;
  while (!rest.empty() && rest.front() == ' ')
    rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == ' ')
    rest.remove_suffix(1);
  const std::optional<std::string> decoded = Base64(rest);
  if (!decoded)
    return std::nullopt;
  const std::size_t colon = decoded->find(':');
  if (colon == std::string::npos)
    return std::nullopt;
  // Split at the first colon: "a:b:c" is user "a" with password "b:c". Either part may be empty.
  return BasicCredentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

}  // namespace quarnel::exporter
