// The kernel's software transmit stamp of one of our echo requests, as it
// comes back on the socket's error queue (SO_TIMESTAMPING with
// SOF_TIMESTAMPING_TX_SOFTWARE): when the request left for the wire, and
// which request it was. Pure: reads nothing but its input.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "probe/address/IpAddress.h"

namespace quarnel {

// The socket option's flags under which the kernel reports the stamps this
// reads (SO_TIMESTAMPING), and the flags of one send's control message that
// ask for its stamp: a stamp is taken only for the sends that ask.
unsigned TransmitStampReporting();
unsigned TransmitStampRecording();

struct TransmitStamp {
  std::chrono::nanoseconds sent_at{0};  // wall clock, since the epoch
  std::uint16_t identifier = 0;
  std::uint16_t sequence = 0;
};

// `control` is the error-queue entry's control buffer, `packet` the data it
// came with: the datagram as it was sent, from its link-layer header on
// (whose length depends on the device). Nothing for an entry of another
// kind, or one that holds no time or no echo request of the family.
std::optional<TransmitStamp> ReadTransmitStamp(AddressFamily family,
                                               std::span<const std::byte> control,
                                               std::span<const std::byte> packet);

}  // namespace quarnel
