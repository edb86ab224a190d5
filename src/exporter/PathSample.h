// What the exporter keeps of one diagnosis: the figures that its metrics
// show, and nothing of the probes, so that a target costs the same memory
// however long its runs were.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "path/LinkSpeedReport.h"
#include "path/PathReport.h"

namespace quarnel::exporter {

struct PathSample {
  // The verdict's name as quarnel-cli path --json gives it ("path-mtu",
  // "black-hole", ...), or "no-address" when the target could not be looked up.
  std::string verdict = "pending";
  // A verdict with an MTU was reached.
  bool success = false;
  std::uint32_t mtu = 0;  // bytes; 0: none followed from the run
  // The destination answered nothing: the most that routers' reports let
  // through, unconfirmed (0: none reported).
  std::uint32_t mtu_bound = 0;
  bool black_hole = false;
  // The black hole lies past every router that answered: the target, or
  // the link into it, drops the large probes (a host that refuses large
  // echoes alone looks the same).
  bool black_hole_beyond_last_router = false;
  // Packets of one size took different ways: the largest datagram seen to
  // pass on the wider one (0: one way, as far as the run saw).
  std::uint32_t wider_way_passing = 0;
  std::uint8_t narrowing_ttl = 0;           // 0: not known
  std::chrono::microseconds round_trip{0};  // 0: no echo was answered
  std::size_t probes_sent = 0;
  std::size_t probes_lost = 0;
  // The whole run's: lookup, diagnosis and link speeds.
  std::chrono::microseconds duration{0};
  // Whether link speeds were measured after the diagnosis, what that cost,
  // and the slowest link if they resolved one.
  bool link_speeds = false;
  std::size_t link_speed_probes = 0;
  std::chrono::microseconds link_speed_duration{0};
  std::optional<path::Bottleneck> bottleneck;
};

// The name of the verdict given to a target that has no address to probe.
inline constexpr const char* kNoAddressVerdict = "no-address";

// `speeds`: the link speeds measured after the diagnosis, if they were.
PathSample SampleOf(const path::PathReport& report, const path::LinkSpeedReport* speeds = nullptr);
// A target whose lookup failed after `elapsed`.
PathSample NoAddressSample(std::chrono::microseconds elapsed);
// A run that reached no verdict within its time, or never began.
PathSample StoppedSample(std::chrono::microseconds elapsed);

}  // namespace quarnel::exporter
