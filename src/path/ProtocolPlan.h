// Which protocols a diagnosis carries its probes with, in turn: the one the
// user asked for alone, or echoes first and, when the destination answers
// none of them while the path still does, UDP to the traceroute range (or
// the port asked for), then TCP to 443 and to 80 (or that port), all within
// the one run and its budget. A protocol that this host cannot send (TCP
// without raw sockets) is passed over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "probe/packet/ProbeProtocol.h"

namespace quarnel::path {

struct ProbeCarrier {
  ProbeProtocol protocol = ProbeProtocol::kIcmp;
  std::uint16_t port = 0;  // 0: the protocol's own (UDP: the traceroute range)

  bool operator==(const ProbeCarrier&) const = default;
};

class ProtocolPlan {
 public:
  ProtocolPlan(std::optional<ProbeProtocol> forced, std::uint16_t port);

  const ProbeCarrier& Current() const { return carriers_[at_]; }
  // Whether the user asked for one protocol: nothing else is tried.
  bool Forced() const { return forced_; }
  // Moves on to the next protocol not tried yet, if any is left; false
  // when none is.
  bool Next();
  // Goes back to `carrier`, one tried before, whose answer came late;
  // false when it was not tried.
  bool Back(const ProbeCarrier& carrier);
  // The ones tried so far, in order (the current one among them).
  std::vector<ProbeCarrier> Tried() const;
  // Those not tried yet.
  std::size_t Left() const { return carriers_.size() - furthest_ - 1; }

 private:
  std::vector<ProbeCarrier> carriers_;
  std::size_t at_ = 0;
  std::size_t furthest_ = 0;  // the last one tried
  bool forced_ = false;
};

}  // namespace quarnel::path
