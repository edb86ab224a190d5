// How one probe of the library's face ended, apart from the probes
// themselves, so that what keeps outcomes (the search's memory of router
// reports) needs nothing of the probes that produce them.
#pragma once

#include <cstdint>
#include <optional>

#include "probe/address/IpAddress.h"
#include "rules/IcmpStatusCodes.h"

namespace quarnel {

// How one probe ended: what the rows of a measurement report and the front
// ends read, next to the texts the rows show.
struct ProbeOutcome {
  // The probe's status as its row shows it: 0 after a reply, else the ICMP
  // status. Without an ICMP handle, the search's probe has the errno of the
  // failed open here, the timed probe -1.
  std::int32_t status = IP_SUCCESS;
  // The echo reached the wire. False when no handle opened, for a size that
  // no echo can carry, a destination no echo may go to, a local send error.
  bool sent = false;
  // The address that the host text resolved to; its family is the echo's.
  IpAddress destination = IpAddress::V4(0);
  // Who answered, after a reply: a router rewriting the reply's source
  // makes this another address than `destination`.
  std::optional<IpAddress> replier;
  // Where a router reported the echo's end and the library passed it on:
  // that node, and for "fragmentation needed" (or "packet too big") the
  // next-hop MTU it gave (0: not told).
  std::optional<IpAddress> reporter;
  std::uint32_t next_hop_mtu = 0;
  // Too big without being sent: `reporter` had already reported
  // `next_hop_mtu` for this destination earlier in the same search, and the
  // size does not fit it (`sent` is false).
  bool from_earlier_report = false;
  // After a reply: its round-trip time in milliseconds.
  std::uint32_t round_trip_time = 0;
};

}  // namespace quarnel
