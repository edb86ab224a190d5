// Crafting the ICMPv6 messages and quoted IPv6 packets that the parsers are fed.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>

#include "PacketBytes.h"
#include "probe/packet/Icmp6Packet.h"

namespace quarnel::test {

// The first n bytes of bytes.
inline Bytes Head(const Bytes& bytes, std::size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

inline Ip6Bytes V6(const char* text) {
  Ip6Bytes address{};
  inet_pton(AF_INET6, text, address.data());
  return address;
}

// An ICMPv6 message; rest is the 4 bytes after the checksum (identifier and
// sequence for echoes, the MTU of a Packet Too Big). The checksum stays zero:
// the kernel has checked it before anyone reads the message.
inline Bytes Icmp6(std::uint8_t type, std::uint8_t code, std::uint32_t rest,
                   const Bytes& body = {}) {
  Bytes message(kIcmp6HeaderSize);
  message[0] = static_cast<std::byte>(type);
  message[1] = static_cast<std::byte>(code);
  Put16(message, 4, static_cast<std::uint16_t>(rest >> 16));
  Put16(message, 6, static_cast<std::uint16_t>(rest & 0xFFFF));
  return Concat(message, body);
}

inline Bytes Echo6(std::uint8_t type, std::uint16_t identifier, std::uint16_t sequence,
                   const Bytes& payload = {}) {
  return Icmp6(type, 0, (std::uint32_t{identifier} << 16) | sequence, payload);
}

// An IPv6 header for a payload that follows, as a router quotes it.
inline Bytes Ip6(const char* source, const char* destination, std::size_t payload_size,
                 std::uint8_t next_header = 58) {
  Bytes header(kIp6HeaderSize);
  header[0] = std::byte{0x60};
  Put16(header, 4, static_cast<std::uint16_t>(payload_size));
  header[6] = static_cast<std::byte>(next_header);
  header[7] = std::byte{64};
  const Ip6Bytes from = V6(source);
  const Ip6Bytes to = V6(destination);
  std::memcpy(header.data() + 8, from.data(), 16);
  std::memcpy(header.data() + 24, to.data(), 16);
  return header;
}

inline Bytes Datagram6(const char* source, const char* destination, const Bytes& payload,
                       std::uint8_t next_header = 58) {
  return Concat(Ip6(source, destination, payload.size(), next_header), payload);
}

}  // namespace quarnel::test
