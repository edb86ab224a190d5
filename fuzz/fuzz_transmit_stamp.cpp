// Transmit-stamp entries of either family's error queue: the first byte
// names the family, then a control buffer and the stamped copy of a sent
// datagram, link-layer header and all.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzInput.h"
#include "probe/packet/EchoSizes.h"
#include "probe/socket/TransmitStamp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarnel;
  if (size == 0) {
    return 0;
  }
  const auto [family, input] = fuzz::TakeFamily(data, size);
  const auto [control, packet] = fuzz::TakeErrorQueueEntry(input);
  const std::optional<TransmitStamp> stamp = ReadTransmitStamp(family, control, packet);
  if (stamp) {
    // A time since the epoch that the count holds, from a copy that held
    // at least the IP and ICMP headers.
    fuzz::Require(stamp->sent_at.count() > 0 &&
                  stamp->sent_at < std::chrono::hours(24 * 366 * 200));
    fuzz::Require(packet.size() >= EchoHeaderBytes(family));
  }
  return 0;
}
