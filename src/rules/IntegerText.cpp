/*
 * Turns text into a 32-bit signed number without reporting errors: whatever cannot be read becomes
 * 0, which a caller cannot tell from a written 0. Leading spaces go first, then a '$' selects the
 * hexadecimal reader over the decimal one.
 */
#include "rules/IntegerText.h"

namespace quarnel {
namespace {

std::int32_t FromHex(std::string_view digits) {
  if (digits.empty())
    return 0;
  std::uint64_t value = 0;
  for (char c : digits) {
    const int digit = HexDigitValue(c);
    if (digit < 0)
      return 0;
    value = value * 16 + static_cast<std::uint64_t>(digit);
    // Checked after each digit, so the 64-bit value cannot wrap however long the text is.
    if (value > 0xFFFFFFFFu)
      return 0;
  }
  // The bit pattern is kept: $FFFFFFFF gives -1.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::int32_t FromDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty())
    return 0;
  // Leading zeros do not count against the range: the value is built up and
  // checked, never the number of digits.
  const std::uint64_t limit = negative ? 2147483648u : 2147483647u;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // The limit is one higher after a minus: "-2147483648" is read, "2147483648" gives 0.
    if (value > limit)
      return 0;
  }
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(value)
                                            : static_cast<std::int64_t>(value));
}

}  // namespace

std::int32_t IntegerFromText(std::string_view text) noexcept {
  while (!text.empty() && text.front() == ' ')
    text.remove_prefix(1);
  if (!text.empty() && text.front() == '$')
    return FromHex(text.substr(1));
  return FromDecimal(text);
}

}  // namespace quarnel
