/*
 * Builds the fixed header of a TCP probe in network byte order and tells whether an
 * acknowledgement number answers such a probe. The checksum goes in last, because it sums the
 * header bytes written before it.
 */
#include "probe/packet/TcpSegment.h"

#include "probe/packet/EchoChecksum.h"
#include "probe/packet/ProbeProtocol.h"

namespace quarnel {
namespace {

void Put16(std::span<std::byte> bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::byte>(value >> 8);
  bytes[at + 1] = static_cast<std::byte>(value & 0xFF);
}

void Put32(std::span<std::byte> bytes, std::size_t at, std::uint32_t value) {
  Put16(bytes, at, static_cast<std::uint16_t>(value >> 16));
  Put16(bytes, at + 2, static_cast<std::uint16_t>(value & 0xFFFF));
}

// The window a SYN offers: any will do, as no connection follows.
constexpr std::uint16_t kSynWindow = 64240;

}  // namespace

void WriteTcpSyn(std::span<std::byte> segment, const TcpSyn& syn, const IpAddress* source,
                 const IpAddress& destination) {
  Put16(segment, 0, syn.source_port);
  Put16(segment, 2, syn.destination_port);
  Put32(segment, 4, syn.sequence);
  Put32(segment, 8, 0);  // no acknowledgement
  // The high four bits hold the header length in 32-bit words: 20 / 4 = 5, stored as 0x50.
  segment[12] = static_cast<std::byte>((kTcpHeaderSize / 4) << 4);
  segment[13] = static_cast<std::byte>(kTcpSyn);
  Put16(segment, 14, kSynWindow);
  Put16(segment, 16, 0);  // checksum, below
  Put16(segment, 18, 0);  // urgent pointer
  if (source != nullptr) {
    // The sum takes in the header only, while the length passed is the whole segment's. Zero data
    // adds nothing to it; other data would make the checksum wrong.
    Put16(segment, 16,
          PseudoHeaderChecksum(*source, destination, kIpProtocolTcp, segment.size(),
                               OnesComplementSum(segment.first(kTcpHeaderSize))));
  }
}

bool AcknowledgesSyn(std::uint32_t acknowledged, std::uint32_t isn, std::size_t data_bytes) {
  // The SYN itself takes one sequence number. The unsigned sum wraps as TCP's does: an isn of
  // 0xFFFFFFFF is acknowledged by 0.
  return acknowledged == isn + 1 ||
         acknowledged == isn + 1 + static_cast<std::uint32_t>(data_bytes);
}

}  // namespace quarnel
