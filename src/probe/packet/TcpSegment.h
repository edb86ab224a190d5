// The bytes of a TCP probe: the SYN that this host sends, with its data, and
// the fields of the segments and quotes that come back about it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "probe/address/IpAddress.h"

namespace quarnel {

inline constexpr std::uint8_t kIpProtocolTcp = 6;
inline constexpr std::uint8_t kIpProtocolUdp = 17;

inline constexpr std::uint8_t kTcpFin = 0x01;
inline constexpr std::uint8_t kTcpSyn = 0x02;
inline constexpr std::uint8_t kTcpRst = 0x04;
inline constexpr std::uint8_t kTcpAck = 0x10;

struct TcpSyn {
  std::uint16_t source_port = 0;
  std::uint16_t destination_port = 0;
  std::uint32_t sequence = 0;  // the initial sequence number
};

// Writes a SYN without options into the first 20 bytes of `segment` (which
// holds at least that; what follows is its data, which must be zero) with the
// checksum over the pseudo-header from `source` to `destination`. A zero
// checksum where `source` is unknown is for a socket that fills it in.
void WriteTcpSyn(std::span<std::byte> segment, const TcpSyn& syn, const IpAddress* source,
                 const IpAddress& destination);

// The acknowledgement numbers that answer a SYN of `data_bytes` with
// sequence number `isn`: a SYN-ACK acknowledges the SYN alone (the data is
// dropped without Fast Open) or the data too, and a reset for a closed port
// acknowledges everything the segment held.
bool AcknowledgesSyn(std::uint32_t acknowledged, std::uint32_t isn, std::size_t data_bytes);

}  // namespace quarnel
