// Reading the fields of a packet, which are in network (big-endian) order.
// The caller has checked that the bytes are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quarnel::big_endian {

inline std::uint8_t Byte(std::span<const std::byte> bytes, std::size_t at) {
  return std::to_integer<std::uint8_t>(bytes[at]);
}

inline std::uint16_t Read16(std::span<const std::byte> bytes, std::size_t at) {
  return static_cast<std::uint16_t>((Byte(bytes, at) << 8) | Byte(bytes, at + 1));
}

inline std::uint32_t Read32(std::span<const std::byte> bytes, std::size_t at) {
  return (std::uint32_t{Read16(bytes, at)} << 16) | Read16(bytes, at + 2);
}

}  // namespace quarnel::big_endian
