/*
 * Sums and writes the bytes of ICMP echo headers, with multi-byte fields stored high byte first.
 */
#include "probe/IcmpPacket.h"

#include "probe/BigEndian.h"
#include "probe/Icmp6Status.h"
#include "probe/IcmpStatus.h"

namespace quarnel {

std::uint16_t InternetChecksum(std::span<const std::byte> bytes) {
  std::uint32_t sum = 0;
  std::size_t at = 0;
  for (; at + 1 < bytes.size(); at += 2) {
    sum += big_endian::Read16(bytes, at);
  }
  // An odd last byte counts as the high half of a word padded with zero: a lone 0x12 adds 0x1200.
  if (at < bytes.size()) {
    sum += static_cast<std::uint32_t>(big_endian::Byte(bytes, at)) << 8;
  }
  // One fold can carry again, hence the loop: 0x1FFFF gives 0x10000, then 0x0001.
  while ((sum >> 16) != 0) {
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  return static_cast<std::uint16_t>(~sum & 0xFFFF);
}

void WriteEchoRequestHeader(std::span<std::byte, kIcmpHeaderSize> header, bool icmp6,
                            std::uint16_t identifier, std::uint16_t sequence) {
  header[0] = static_cast<std::byte>(icmp6 ? kIcmp6EchoRequest : kIcmpEchoRequest);
  header[1] = std::byte{0};
  // Zero while the sum is taken, since these bytes are part of it; WriteChecksum fills them
  // afterwards.
  header[2] = header[3] = std::byte{0};
  header[4] = static_cast<std::byte>(identifier >> 8);
  header[5] = static_cast<std::byte>(identifier & 0xFF);
  header[6] = static_cast<std::byte>(sequence >> 8);
  header[7] = static_cast<std::byte>(sequence & 0xFF);
}

void WriteChecksum(std::span<std::byte> message, std::uint16_t checksum) {
  message[2] = static_cast<std::byte>(checksum >> 8);
  message[3] = static_cast<std::byte>(checksum & 0xFF);
}

}  // namespace quarnel
