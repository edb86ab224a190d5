/*
 * Finds one parameter in a query by walking its pairs from left to right, decoding each key before
 * comparing it. The pairs are split at '&' and '=' before any decoding, so an encoded %26 or %3D
 * stays part of its key or value.
 */
#include "exporter/QueryText.h"

#include "rules/IntegerText.h"

namespace quarnel::exporter {
namespace {

std::optional<std::string> Decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // The '%' and its two digits need three characters from i on: "%4" has two and is refused.
      if (text.size() - i < 3)
        return std::nullopt;
      const int high = HexDigitValue(text[i + 1]);
      const int low = HexDigitValue(text[i + 2]);
      if (high < 0 || low < 0)
        return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> QueryParameter(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    const std::size_t equals = pair.find('=');
    const std::optional<std::string> key = Decoded(pair.substr(0, equals));
    // A key that does not decode is passed over, so it cannot hide a later match.
    if (!key || *key != name)
      continue;
    if (equals == std::string_view::npos)
      return std::string();
    return Decoded(pair.substr(equals + 1));
  }
  return std::nullopt;
}

}  // namespace quarnel::exporter
