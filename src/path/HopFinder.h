// The hop finder: small echoes with short TTLs that name the routers on the
// way, and what the answers tell of the destination's distance.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "path/PlanStep.h"

namespace quarnel::path {

class HopFinder {
 public:
  HopFinder(AddressFamily family, std::uint8_t max_ttl)
      : small_(EchoHeaderBytes(family) + static_cast<std::uint32_t>(kSmallPayload)),
        max_ttl_(max_ttl) {}

  // Learns from any finished probe of the run: who answered at which TTL,
  // and how far the destination is.
  void Observe(const ProbeRecord& record, const EchoOutcome& outcome);
  // One of its own probes, with this TTL, finished.
  void OnOwnProbe(std::uint8_t ttl);

  // Asks for the routers up to `ttl` that have not been asked for yet.
  Step Sweep(int ttl);
  // The sweep sent before anything is known of the path: a router that
  // answers near its end makes it reach farther at once (see Extend).
  Step FirstSweep(int ttl);
  // What is queued and the window lets go now.
  Step Release();
  // The run's small echoes shrink to `small` bytes (the path is narrower
  // than they were): the TTLs whose probe was refused for its size are
  // asked again at that size, and so is every one refused from now on.
  void Resize(std::uint32_t small);
  // Asks for the routers up to the destination, and says (`done`) whether
  // what is needed of them is known. `reporter_unseen`: a router reported a
  // size without having been seen on the way. `overdue`: TTLs whose last
  // probe has been out longer than an echo to the destination waits; each
  // is asked again at once (kHopRetries times at most), rather than after
  // the probe's own wait for a router's slow answer.
  Step Complete(bool reporter_unseen, const std::set<std::uint8_t>& overdue = {});

  // The destination's distance in hops: measured, else told by its reply's
  // TTL, else a guess.
  int Distance() const;
  // The distance, as far as TTLs are looked at.
  int Reach() const { return std::min<int>(Distance(), max_ttl_ + 1); }
  // Whether a reply with a short TTL measured the distance.
  bool DistanceMeasured() const { return destination_distance_ < 256; }
  int MeasuredDistance() const { return destination_distance_; }
  // Whether a small probe with this TTL was answered (a router, or the
  // destination itself).
  bool Answered(std::uint8_t ttl) const {
    return address_.count(ttl) > 0 || ttl >= destination_distance_;
  }
  // The largest TTL at which a router answered (0: none yet).
  int LastRouterTtl() const { return address_.empty() ? 0 : address_.rbegin()->first; }
  // The TTL at which `address` answered, or where the TTLs of the probes it
  // refused placed it (0: not seen). A hop that balances packets over two
  // routers has both at its TTL.
  std::uint8_t TtlOf(const IpAddress& address) const;
  // The router that answered last at each TTL.
  const std::map<std::uint8_t, IpAddress>& Known() const { return address_; }
  // A router that never answered at a TTL of its own, placed there by the
  // TTLs of the probes whose size it refused (see ReportPlacer).
  void Place(const IpAddress& address, std::uint8_t ttl);

 private:
  void Queue(int ttl);
  void Drain(Step& step);
  void Extend(std::uint8_t ttl);
  std::size_t Window() const;
  // Every TTL short of the destination has its router's name, or no probe
  // of it is out any more; and nothing farther is out while the distance is
  // not measured.
  bool Settled() const;
  // Its probes out, of every TTL.
  std::size_t Outstanding() const;

  std::uint32_t small_;
  std::uint8_t max_ttl_;
  int destination_distance_ = 256;  // the smallest TTL that drew a reply
  int estimated_distance_ = 0;      // from the first reply's TTL
  int swept_to_ = 0;                // the largest TTL asked for
  int first_sweep_to_ = 0;          // where the first sweep reaches now (0: none)
  int first_sweep_from_ = 0;        // and where it reached before it grew
  int retries_ = 0;
  std::vector<std::uint8_t> queue_;
  std::set<std::uint8_t> refused_;           // TTLs whose probe was too big, not asked again yet
  std::map<std::uint8_t, int> outstanding_;  // own probes out, by TTL
  std::map<std::uint8_t, int> asked_again_;  // times asked again for being overdue, by TTL
  std::map<std::uint8_t, IpAddress> address_;
  std::vector<std::pair<std::uint8_t, IpAddress>> seen_;  // every router seen, with its TTL
};

}  // namespace quarnel::path
