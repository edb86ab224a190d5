// Splits a fuzzer's input into the echo that was sent and the bytes received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "probe/IcmpPacket.h"

namespace quarnel::fuzz {

// The first 8 bytes name the echo in flight; fewer give a zero echo.
inline SentEcho TakeSentEcho(std::span<const std::byte>& input) {
  SentEcho sent;
  if (input.size() < 8) {
    return sent;
  }
  std::memcpy(&sent.destination, input.data(), 4);
  sent.identifier = static_cast<std::uint16_t>((std::to_integer<unsigned>(input[4]) << 8) |
                                               std::to_integer<unsigned>(input[5]));
  sent.sequence = static_cast<std::uint16_t>((std::to_integer<unsigned>(input[6]) << 8) |
                                             std::to_integer<unsigned>(input[7]));
  input = input.subspan(8);
  return sent;
}

// A failed invariant stops the fuzzer with a crash it reports.
inline void Require(bool holds) {
  if (!holds) {
    std::abort();
  }
}

}  // namespace quarnel::fuzz
