// Reading a whole number from text the way the numeric inputs read it.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarnel {

// The number that `text` holds, or 0 when it holds none. Leading blanks
// (spaces only) are skipped; then either an optional sign and decimal digits
// within the 32-bit signed range, or '$' and up to 32 bits of hexadecimal taken
// as two's complement, must fill the rest of the text. Never fails.
std::int32_t IntegerFromText(std::string_view text) noexcept;

}  // namespace quarnel
