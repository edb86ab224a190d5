#include "probe/packet/EchoChecksum.h"

#include <arpa/inet.h>

#include <cstring>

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
  // The sum does not depend on the byte order (RFC 1071): words are added as
  // this host reads them, eight bytes at a time into 64 bits (2^16 and 2^32
  // are both 1 modulo 0xFFFF, so wider words and their carries add what
  // their 16-bit halves add), and the folded result is put in network
  // order at the end. A checksum is over a whole echo, up to 64 KiB.
  std::uint64_t wide = 0;
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    wide += (word & 0xFFFFFFFF) + (word >> 32);
  }
  for (; at + 2 <= bytes.size(); at += 2) {
    std::uint16_t word = 0;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    wide += word;
  }
  if (at < bytes.size()) {
    // The odd last byte, padded with zero, in this host's order.
    const std::byte pad[2] = {bytes[at], std::byte{0}};
    std::uint16_t word = 0;
    std::memcpy(&word, pad, sizeof word);
    wide += word;
  }
  while ((wide >> 16) != 0) {
    wide = (wide & 0xFFFF) + (wide >> 16);
  }
  // Folded to 17 bits at most, so that a caller may go on adding to it.
  std::uint64_t total = std::uint64_t{ntohs(static_cast<std::uint16_t>(wide))} + sum;
  while ((total >> 16) > 1) {
    total = (total & 0xFFFF) + (total >> 16);
  }
  return static_cast<std::uint32_t>(total);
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
