// Splits a fuzzer's input into the echo that was sent and the bytes received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "probe/Icmp6Packet.h"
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

// The next 16 bytes as an IPv6 address; fewer give the unspecified address.
inline Ip6Bytes TakeIp6(std::span<const std::byte>& input) {
  Ip6Bytes address{};
  if (input.size() >= address.size()) {
    std::memcpy(address.data(), input.data(), address.size());
    input = input.subspan(address.size());
  }
  return address;
}

// The IPv6 echo in flight: destination, identifier and sequence (20 bytes),
// then one byte for the cookie's length (up to 15) and the cookie itself,
// which stays a view into the input.
inline SentEcho6 TakeSentEcho6(std::span<const std::byte>& input) {
  SentEcho6 sent;
  if (input.size() < 21) {
    return sent;
  }
  sent.destination = TakeIp6(input);
  sent.identifier = static_cast<std::uint16_t>((std::to_integer<unsigned>(input[0]) << 8) |
                                               std::to_integer<unsigned>(input[1]));
  sent.sequence = static_cast<std::uint16_t>((std::to_integer<unsigned>(input[2]) << 8) |
                                             std::to_integer<unsigned>(input[3]));
  std::size_t cookie_size = std::to_integer<std::size_t>(input[4]) & 0x0F;
  input = input.subspan(5);
  if (cookie_size > input.size()) {
    cookie_size = input.size();
  }
  sent.cookie = input.first(cookie_size);
  input = input.subspan(cookie_size);
  return sent;
}

// An error-queue entry: two bytes give the control buffer's length, the rest
// is the quote. Exact copies of each, so that a read past either end is
// caught.
struct ErrorQueueInput {
  std::vector<std::byte> control;
  std::vector<std::byte> quoted;
};

inline ErrorQueueInput TakeErrorQueueEntry(std::span<const std::byte> input) {
  std::size_t control_size = 0;
  if (input.size() >= 2) {
    control_size =
        (std::to_integer<std::size_t>(input[0]) << 8) | std::to_integer<std::size_t>(input[1]);
    input = input.subspan(2);
  }
  if (control_size > input.size()) {
    control_size = input.size();
  }
  const auto split = input.begin() + static_cast<std::ptrdiff_t>(control_size);
  return {{input.begin(), split}, {split, input.end()}};
}

// A failed invariant stops the fuzzer with a crash it reports.
inline void Require(bool holds) {
  if (!holds) {
    std::abort();
  }
}

}  // namespace quarnel::fuzz
