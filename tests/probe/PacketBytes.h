// Crafting the packets and control buffers that the parsers are fed.
#pragma once

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "probe/packet/IcmpPacket.h"

namespace quarnel::test {

using Bytes = std::vector<std::byte>;

inline void Put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::byte>(value >> 8);
  bytes[at + 1] = static_cast<std::byte>(value & 0xFF);
}

inline Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes joined = a;
  joined.insert(joined.end(), b.begin(), b.end());
  return joined;
}

// An ICMP message with a correct checksum; rest is the 4 bytes after the
// checksum (identifier and sequence for echoes).
inline Bytes Icmp(std::uint8_t type, std::uint8_t code, std::uint16_t identifier,
                  std::uint16_t sequence, const Bytes& body = {}) {
  Bytes message(kIcmpHeaderSize);
  message[0] = static_cast<std::byte>(type);
  message[1] = static_cast<std::byte>(code);
  Put16(message, 4, identifier);
  Put16(message, 6, sequence);
  message = Concat(message, body);
  Put16(message, 2, InternetChecksum(message));
  return message;
}

// An IPv4 header of 4 * ihl bytes (options zero) for a payload that follows.
inline Bytes Ip(const char* source, const char* destination, std::size_t payload_size,
                std::uint8_t protocol = 1, std::uint8_t ihl = 5, std::uint8_t ttl = 61) {
  Bytes header(std::size_t{ihl} * 4 < 20 ? 20 : std::size_t{ihl} * 4);
  header[0] = static_cast<std::byte>(0x40 | ihl);
  header[1] = std::byte{0x10};
  Put16(header, 2, static_cast<std::uint16_t>(header.size() + payload_size));
  Put16(header, 6, 0x4000);  // DF
  header[8] = static_cast<std::byte>(ttl);
  header[9] = static_cast<std::byte>(protocol);
  const std::uint32_t from = inet_addr(source);
  const std::uint32_t to = inet_addr(destination);
  std::memcpy(header.data() + 12, &from, 4);
  std::memcpy(header.data() + 16, &to, 4);
  return header;
}

inline Bytes Datagram(const char* source, const char* destination, const Bytes& icmp,
                      std::uint8_t ihl = 5) {
  return Concat(Ip(source, destination, icmp.size(), 1, ihl), icmp);
}

}  // namespace quarnel::test
