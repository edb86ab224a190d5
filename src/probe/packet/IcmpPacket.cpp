/*
 * Lays out echo headers byte by byte in network order, whatever this host's order. A checksum is
 * taken over the message while its checksum field is zero, and WriteChecksum stores it afterwards.
 */
#include "probe/packet/IcmpPacket.h"

#include "probe/packet/EchoChecksum.h"
#include "probe/packet/Icmp6Status.h"
#include "probe/packet/IcmpStatus.h"

namespace quarnel {

std::uint16_t InternetChecksum(std::span<const std::byte> bytes) {
  return FinishChecksum(OnesComplementSum(bytes));
}

void WriteEchoRequestHeader(std::span<std::byte, kIcmpHeaderSize> header, bool icmp6,
                            std::uint16_t identifier, std::uint16_t sequence) {
  header[0] = static_cast<std::byte>(icmp6 ? kIcmp6EchoRequest : kIcmpEchoRequest);
  header[1] = std::byte{0};
  // These bytes count in the sum, so a leftover value would spoil the checksum.
  header[2] = header[3] = std::byte{0};
  header[4] = static_cast<std::byte>(identifier >> 8);
  header[5] = static_cast<std::byte>(identifier & 0xFF);
  header[6] = static_cast<std::byte>(sequence >> 8);
  header[7] = static_cast<std::byte>(sequence & 0xFF);
}

// `message` must hold at least 4 bytes; 0x1234 is stored as 0x12, 0x34.
void WriteChecksum(std::span<std::byte> message, std::uint16_t checksum) {
  message[2] = static_cast<std::byte>(checksum >> 8);
  message[3] = static_cast<std::byte>(checksum & 0xFF);
}

}  // namespace quarnel
