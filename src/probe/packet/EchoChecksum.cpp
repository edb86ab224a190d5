#include "probe/packet/EchoChecksum.h"

namespace quarnel {
namespace {

constexpr std::uint8_t kNextHeaderIcmp6 = 58;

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

std::uint16_t PseudoHeaderChecksum(const IpAddress& source, const IpAddress& destination,
                                   std::uint8_t protocol, std::size_t length,
                                   std::uint32_t message_sum) {
  // Source, destination, the upper-layer length and the protocol: the same
  // words for both families, as an IPv4 address leaves the rest zero and
  // its 16-bit length sums as IPv6's 32-bit one does.
  std::uint32_t sum = AddressSum(source, AddressSum(destination, message_sum));
  const auto words = static_cast<std::uint32_t>(length);
  sum += (words >> 16) + (words & 0xFFFF) + protocol;
  return FinishChecksum(sum);
}

std::uint16_t Icmp6Checksum(const IpAddress& source, const IpAddress& destination,
                            std::size_t icmp_length, std::uint32_t icmp_sum) {
  return PseudoHeaderChecksum(source, destination, kNextHeaderIcmp6, icmp_length, icmp_sum);
}

}  // namespace quarnel
