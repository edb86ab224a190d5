// Places routers that refused a size but never answered a short TTL of
// their own (routers that send no "time exceeded"): the size they refused,
// sent with every TTL short of the destination. Forwarding checks the TTL
// before the MTU, so a probe whose TTL runs out at the router or before it
// draws no report from it, and one with a TTL more does: the smallest TTL
// that draws its report is its hop plus one, where the TTL below it drew
// none.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "path/PlanStep.h"

namespace quarnel::path {

class ReportPlacer {
 public:
  struct Reporter {
    IpAddress address;
    std::uint32_t size = 0;  // a size it refused
  };

  // The probes: each reporter's size, `copies` times at every TTL up to
  // `distance`, the destination's (all copies lost would place it a hop too
  // far, so more of them where the path loses packets).
  Step Start(const std::vector<Reporter>& reporters, int distance, int copies = 2);
  // One of its probes, with this TTL and size, finished.
  void OnOutcome(std::uint8_t ttl, std::uint32_t size, const EchoOutcome& outcome);

  bool Started() const { return started_; }
  bool Done() const { return started_ && pending_ == 0; }
  // The hop the probes' TTLs place `address` at (0: they do not tell).
  std::uint8_t HopOf(const IpAddress& address) const;

 private:
  struct Seen {
    std::uint32_t size = 0;
    std::uint8_t first_reporting_ttl = 0;  // the smallest TTL that drew its report
    std::map<std::uint8_t, int> silent;    // TTLs whose probes drew nothing at all, by count
  };

  bool started_ = false;
  int copies_ = 2;
  int pending_ = 0;
  std::vector<std::pair<IpAddress, Seen>> seen_;
};

}  // namespace quarnel::path
