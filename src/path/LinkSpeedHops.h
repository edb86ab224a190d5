// Link speeds' first part: small echoes at every TTL, through the hop
// finder that the diagnosis uses too, to learn which hops answer and at
// which TTL the destination does. The speeds are measured up to there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "path/HopFinder.h"

namespace quarnel::path {

class LinkSpeedHops {
 public:
  LinkSpeedHops(AddressFamily family, std::uint8_t max_ttl)
      : finder_(family, max_ttl), max_ttl_(max_ttl) {}

  // Asks for the TTLs not asked for yet, as many at once as the hop finder
  // lets out; done once every one has come back (or timed out).
  Step Plan();
  // Any finished probe of the measurement: who answered at its TTL.
  void Observe(const ProbeRecord& record, const EchoOutcome& outcome);
  // One of this part's own probes finished.
  void OnOwnProbe(std::uint8_t ttl);

  // The smallest TTL that drew the destination's reply (0: none did).
  std::uint8_t DestinationTtl() const;
  // Who answered at `ttl`, if anyone did.
  std::optional<IpAddress> AddressAt(std::uint8_t ttl) const;

 private:
  HopFinder finder_;
  std::uint8_t max_ttl_;
  std::size_t outstanding_ = 0;
  std::map<std::uint8_t, IpAddress> repliers_;  // the destination's replies by TTL
};

}  // namespace quarnel::path
