// Reading a whole number from text the way the numeric inputs read it, and
// telling text of decimal digits alone.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarnel {

// The number that `text` holds, or 0 when it holds none. Leading blanks
// (spaces only) are skipped; then either an optional sign and decimal digits
// within the 32-bit signed range, or '$' and up to 32 bits of hexadecimal taken
// as two's complement, must fill the rest of the text. Never fails.
std::int32_t IntegerFromText(std::string_view text) noexcept;

// The value of one hexadecimal digit (either case), or -1 for any other
// character.
constexpr int HexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Whether `text` is one or more decimal digits and nothing else: no sign, no
// blank, no point. What an option or a field of whole numbers takes.
constexpr bool IsDecimalDigits(std::string_view text) noexcept {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace quarnel
