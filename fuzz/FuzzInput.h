// Splits a fuzzer's input into the parts that the readers take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "probe/address/IpAddress.h"

namespace quarnel::fuzz {

// The first byte of a reader's input picks the address family (even: IPv4);
// the rest is what the reader takes. The input holds at least one byte.
struct FamilyInput {
  AddressFamily family;
  std::span<const std::byte> bytes;
};

inline FamilyInput TakeFamily(const std::uint8_t* data, std::size_t size) {
  return {data[0] % 2 == 0 ? AddressFamily::kIPv4 : AddressFamily::kIPv6,
          std::span(reinterpret_cast<const std::byte*>(data) + 1, size - 1)};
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
