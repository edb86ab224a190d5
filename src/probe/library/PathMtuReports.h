// What routers reported of a path's MTU during one MTU search, kept as the
// kernel keeps a path MTU from "fragmentation needed" and "packet too big":
// a later don't-fragment echo to the same destination that would not fit is
// answered from the report instead of being sent. Nothing outlives the
// search that owns the reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "probe/address/IpAddress.h"
#include "probe/library/ProbeOutcome.h"

namespace quarnel {

class PathMtuReports {
 public:
  // Keeps what `outcome`, the probe of `size` payload bytes, was told: a
  // router's too-big report with a next-hop MTU that the probe's datagram
  // really exceeded and that a link of the family can have (68 bytes or
  // more, IPv6 1280). A report of MTU 0 (old routers) says nothing of the
  // size that passes; one at or above the datagram contradicts itself, and
  // one below the family's minimum cannot be true. All are ignored, as are
  // refusals of this host's own. The smallest MTU reported for a destination
  // wins.
  void Note(const ProbeOutcome& outcome, std::size_t size);

  // The outcome of a don't-fragment echo of `size` payload bytes to
  // `destination` that a kept report already tells: too big, from that
  // report's router and MTU, not sent. Nothing where no report rules it out.
  std::optional<ProbeOutcome> Answer(const IpAddress& destination, std::size_t size) const;

 private:
  struct Report {
    IpAddress destination;
    IpAddress reporter;
    std::uint32_t mtu = 0;
  };
  std::vector<Report> reports_;
};

}  // namespace quarnel
