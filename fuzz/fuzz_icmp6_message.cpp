// Received ICMPv6 messages, as ping and raw ICMPv6 sockets hand them over,
// with the source address that recvfrom names.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzInput.h"
#include "probe/Icmp6Packet.h"
#include "rules/IcmpStatusCodes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarnel;
  std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);
  const SentEcho6 sent = fuzz::TakeSentEcho6(input);
  const Ip6Bytes source = fuzz::TakeIp6(input);
  // An exact copy, so that a read past the end is caught.
  const std::vector<std::byte> message(input.begin(), input.end());
  const ParsedIcmp6 parsed = ParseIcmp6Message(message, source, sent);
  fuzz::Require(parsed.data_offset <= message.size());
  fuzz::Require(parsed.data_size <= message.size() - parsed.data_offset);
  switch (parsed.verdict) {
    case PacketVerdict::kIgnore:
      fuzz::Require(parsed.data_size == 0 && parsed.status == 0);
      break;
    case PacketVerdict::kReply: {
      fuzz::Require(message[0] == std::byte{129} && source == sent.destination);
      fuzz::Require(parsed.data_offset == kIcmp6HeaderSize &&
                    parsed.data_offset + parsed.data_size == message.size());
      const std::span<const std::byte> echoed(message.data() + parsed.data_offset,
                                              parsed.data_size);
      fuzz::Require(echoed.size() >= sent.cookie.size());
      for (std::size_t at = 0; at < sent.cookie.size(); ++at) {
        fuzz::Require(echoed[at] == sent.cookie[at]);
      }
      break;
    }
    case PacketVerdict::kError:
      fuzz::Require(std::to_integer<unsigned>(message[0]) >= 1 &&
                    std::to_integer<unsigned>(message[0]) <= 4);
      fuzz::Require(parsed.status > IP_STATUS_BASE && parsed.status <= IP_GENERAL_FAILURE);
      // The quote holds at least an IPv6 header and our ICMPv6 header.
      fuzz::Require(message.size() >= kIcmp6HeaderSize + kIp6HeaderSize + kIcmp6HeaderSize);
      fuzz::Require(parsed.data_size == 0);
      break;
  }
  return 0;
}
