#include "probe/packet/EchoChecksum.h"

namespace quarnel {
namespace {

constexpr std::uint32_t kNextHeaderIcmp6 = 58;

std::uint32_t AddressSum(const IpAddress& address, std::uint32_t sum) {
  for (std::size_t at = 0; at < address.bytes.size(); at += 2) {
    sum += static_cast<std::uint32_t>(address.bytes[at]) << 8 | address.bytes[at + 1];
  }
  return sum;
}

}  // namespace

std::uint32_t OnesComplementSum(std::span<const std::byte> bytes, std::uint32_t sum) {
  std::size_t at = 0;
  for (; at + 1 < bytes.size(); at += 2) {
    sum += static_cast<std::uint32_t>(bytes[at]) << 8 | static_cast<std::uint32_t>(bytes[at + 1]);
  }
  if (at < bytes.size()) {
    sum += static_cast<std::uint32_t>(bytes[at]) << 8;
  }
  return sum;
}

std::uint16_t FinishChecksum(std::uint32_t sum) {
  while ((sum >> 16) != 0) {
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

std::uint16_t Icmp6Checksum(const IpAddress& source, const IpAddress& destination,
                            std::size_t icmp_length, std::uint32_t icmp_sum) {
  // Source, destination, the 32-bit upper-layer length and the next header.
  std::uint32_t sum = AddressSum(source, AddressSum(destination, icmp_sum));
  const auto length = static_cast<std::uint32_t>(icmp_length);
  sum += (length >> 16) + (length & 0xFFFF) + kNextHeaderIcmp6;
  return FinishChecksum(sum);
}

}  // namespace quarnel
