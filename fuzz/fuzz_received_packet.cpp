// Received packets, as a raw socket (IP header first) or a ping socket (ICMP
// only) hands them over.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "FuzzInput.h"
#include "probe/IcmpPacket.h"
#include "rules/IcmpStatusCodes.h"

namespace {

using namespace quarnel;

void Check(std::span<const std::byte> packet, PacketFraming framing, const SentEcho& sent) {
  // An exact copy, so that a read past the end is caught.
  const std::vector<std::byte> exact(packet.begin(), packet.end());
  const ParsedPacket parsed = ParseReceivedPacket(exact, framing, sent);
  fuzz::Require(parsed.data_offset <= exact.size());
  // The offset is bounded first, so this subtraction cannot wrap below zero; a sum of offset and
  // size could overflow instead.
  fuzz::Require(parsed.data_size <= exact.size() - parsed.data_offset);
  switch (parsed.verdict) {
    case PacketVerdict::kIgnore:
      fuzz::Require(parsed.data_size == 0 && parsed.status == 0);
      break;
    case PacketVerdict::kReply: {
      fuzz::Require(parsed.data_offset >= kIcmpHeaderSize);
      // Steps back from the data to the ICMP header, which the check above keeps inside the
      // buffer. With a 20-byte IP header and 32 data bytes, data_offset is 28 and the span covers
      // bytes 20 to 59.
      const std::span<const std::byte> icmp(exact.data() + parsed.data_offset - kIcmpHeaderSize,
                                            kIcmpHeaderSize + parsed.data_size);
      fuzz::Require(icmp[0] == std::byte{0});
      // Summing over a message with its checksum field included gives 0 when the checksum is
      // right.
      fuzz::Require(InternetChecksum(icmp) == 0);
      fuzz::Require(parsed.data_offset + parsed.data_size == exact.size());
      fuzz::Require(parsed.has_ip_header == (framing == PacketFraming::kIpHeader));
      // Ours by the cookie, whichever address it came from.
      fuzz::Require(parsed.data_size >= sent.cookie_size);
      // The size check must come first, or memcmp could read past the end.
      fuzz::Require(std::memcmp(exact.data() + parsed.data_offset, sent.cookie.data(),
                                sent.cookie_size) == 0);
      break;
    }
    case PacketVerdict::kError:
      fuzz::Require(framing == PacketFraming::kIpHeader);
      fuzz::Require(parsed.status > IP_STATUS_BASE && parsed.status <= IP_GENERAL_FAILURE);
      fuzz::Require(parsed.data_size == 0);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);
  const SentEcho sent = fuzz::TakeSentEcho(input);
  // The same bytes go through both framings, so input that starts with an IP header is also read
  // as bare ICMP.
  Check(input, PacketFraming::kIpHeader, sent);
  Check(input, PacketFraming::kIcmpOnly, sent);
  return 0;
}
