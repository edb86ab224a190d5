// Received messages as the echo engine reads them before matching: an IPv4
// packet from a raw socket (IP header first) or a ping socket (ICMP only), or
// an ICMPv6 message. The first byte says which.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzInput.h"
#include "probe/packet/IcmpStatus.h"
#include "probe/receive/ReceivedIcmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarnel;
  if (size == 0) {
    return 0;
  }
  const unsigned kind = data[0] % 3;
  // An exact copy, so that a read past the end is caught.
  const std::vector<std::byte> packet(reinterpret_cast<const std::byte*>(data) + 1,
                                      reinterpret_cast<const std::byte*>(data) + size);
  const PacketFraming framing = kind == 0 ? PacketFraming::kIpHeader : PacketFraming::kIcmpOnly;
  const ReceivedIcmp received =
      kind == 2 ? ReadReceivedIcmp6(packet) : ReadReceivedIcmp(packet, framing);

  const std::byte* const begin = packet.data();
  const std::byte* const end = packet.data() + packet.size();
  fuzz::Require(received.echo_data.empty() ||
                (received.echo_data.data() >= begin &&
                 received.echo_data.data() + received.echo_data.size() <= end));
  switch (received.kind) {
    case ReceivedIcmpKind::kOther:
      fuzz::Require(received.echo_data.empty() && received.next_hop_mtu == 0 &&
                    received.quoted_checksum == 0 && received.quoted_total_length == 0);
      break;
    case ReceivedIcmpKind::kEchoReply:
      fuzz::Require(received.type == (kind == 2 ? 129 : kIcmpEchoReply) && received.code == 0);
      // The data runs to the end of the message.
      fuzz::Require(received.echo_data.empty() ||
                    received.echo_data.data() + received.echo_data.size() == end);
      fuzz::Require(packet.size() >= received.echo_data.size() + kIcmpHeaderSize);
      break;
    case ReceivedIcmpKind::kError:
      fuzz::Require(kind != 2);
      fuzz::Require(received.type == kIcmpDestinationUnreachable ||
                    received.type == kIcmpSourceQuench || received.type == kIcmpRedirect ||
                    received.type == kIcmpTimeExceeded || received.type == kIcmpParameterProblem);
      // An ICMP header, a quoted IP header and the quoted ICMP header at least.
      fuzz::Require(packet.size() >= 2 * kIcmpHeaderSize + kMinIpHeaderSize);
      fuzz::Require(received.next_hop_mtu <= 0xFFFF);
      break;
  }
  // Only a raw socket's packets carry an IP header.
  fuzz::Require(!received.has_ip_header || kind == 0);
  return 0;
}
