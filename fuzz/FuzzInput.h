// Splits a fuzzer's input into the echo that was sent and the bytes received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "probe/IcmpPacket.h"

namespace quarnel::fuzz {

// The first 17 bytes name the echo in flight: destination, identifier,
// sequence, how many cookie bytes the payload carried (taken modulo 9), the
// cookie. Fewer give a zero echo.
inline SentEcho TakeSentEcho(std::span<const std::byte>& input) {
  SentEcho sent;
  if (input.size() < 9 + kCookieSize) {
    return sent;
  }
  std::memcpy(&sent.destination, input.data(), 4);
  sent.identifier = static_cast<std::uint16_t>((std::to_integer<unsigned>(input[4]) << 8) |
                                               std::to_integer<unsigned>(input[5]));
  sent.sequence = static_cast<std::uint16_t>((std::to_integer<unsigned>(input[6]) << 8) |
                                             std::to_integer<unsigned>(input[7]));
  sent.cookie_size = std::to_integer<std::size_t>(input[8]) % (kCookieSize + 1);
  std::memcpy(sent.cookie.data(), input.data() + 9, kCookieSize);
  input = input.subspan(9 + kCookieSize);
  return sent;
}

// A failed invariant stops the fuzzer with a crash it reports.
inline void Require(bool holds) {
  if (!holds) {
    std::abort();
  }
}

}  // namespace quarnel::fuzz
