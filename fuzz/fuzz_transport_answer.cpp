// What comes back about UDP and TCP probes, as the engine reads it before
// matching: the first byte names the family, the rest is a raw TCP socket's
// message (IPv4 from the IP header on), and the same bytes read as an error's
// quote of a TCP probe and of a UDP probe's payload.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "FuzzInput.h"
#include "probe/packet/EchoPayload.h"
#include "probe/packet/ProbeProtocol.h"
#include "probe/receive/TransportAnswer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarnel;
  if (size == 0) {
    return 0;
  }
  const auto [family, input] = fuzz::TakeFamily(data, size);
  // An exact copy, so that a read past its end is caught.
  const std::vector<std::byte> bytes(input.begin(), input.end());
  IpAddress sender;
  sender.family = AddressFamily::kIPv6;
  sender.bytes[15] = 1;
  const std::optional<ReceivedTcp> tcp = ReadReceivedTcp(family, bytes, sender);
  if (tcp) {
    fuzz::Require(bytes.size() >= kTcpHeaderSize && tcp->source.family == family);
    // Only IPv4 carries its TTL in what the socket handed over.
    fuzz::Require(tcp->ttl.has_value() == (family == AddressFamily::kIPv4));
    if (family == AddressFamily::kIPv6) {
      fuzz::Require(tcp->source == sender);
    }
  }
  // An IPv6 segment without a sender is never read.
  fuzz::Require(!ReadReceivedTcp(AddressFamily::kIPv6, bytes, std::nullopt));
  const std::optional<QuotedTcp> quoted = ReadQuotedTcp(bytes);
  fuzz::Require(quoted.has_value() == (bytes.size() >= 8));
  fuzz::Require(QuotedProbeNumber(bytes).has_value() == (bytes.size() >= kEchoTagSize));
  return 0;
}
