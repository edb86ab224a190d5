// What a measurement of link speeds has found: every probe it sent, and per
// hop the speed of the link that arrives there, with its range, or only a
// lower bound where the round trips cannot resolve it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "path/PathReport.h"
#include "probe/address/IpAddress.h"
#include "probe/engine/EchoEngine.h"

namespace quarnel::path {

struct LinkSpeedRequest {
  IpAddress destination;
  // The largest datagram to send, in IP bytes: the path MTU that the
  // diagnosis found. No probe is larger; all have don't-fragment set.
  std::uint32_t path_mtu = 0;
  // The hops that the diagnosis saw (addresses by TTL), the destination last;
  // they name the hops until the probes have seen them. May be empty.
  std::vector<Hop> hops;
  std::uint8_t max_ttl = 30;
  // The longest any one probe waits.
  std::chrono::milliseconds probe_timeout{3000};
  // The whole measurement ends after this long, stable or not.
  std::chrono::milliseconds budget{15000};
};

// A probe of the measurement, as the diagnosis keeps its own: purpose kHop
// while the hops are found, kLinkSpeed in the rounds of sizes.
using SpeedProbe = ProbeRecord;

enum class LinkState : std::uint8_t {
  kPending,      // not enough answers yet
  kNotMeasured,  // the hop at its end never answered
  kMeasured,     // a speed with a range
  kFasterThan,   // only a lower bound: the round trips cannot tell more
};

// What the round trips tell of a link's two ways. A router's answer stops
// growing with the probe at its quoting limit (576 bytes of IPv4, 1280 of
// IPv6), so beyond it only the way out grows: where the sizes reach past
// that limit, the hops' round trips tell each way's time per byte apart.
enum class LinkWays : std::uint8_t {
  kUnchecked,  // not told apart: the destination's link (its reply is as
               // large as the echo), or no size past the quoting limit
  kAlike,      // both ways alike, as far as the round trips tell
  kDiffer,     // one way slower than the other: see `out` and `back`
};

// The speed of one way of a link.
struct WaySpeed {
  LinkState state = LinkState::kPending;  // kMeasured or kFasterThan once known
  double bps = 0;                         // kMeasured, within [low_bps, high_bps]
  double low_bps = 0;
  double high_bps = 0;
  double faster_than_bps = 0;  // kFasterThan
};

// The link that arrives at hop `ttl` from the hop before it.
struct LinkSpeed {
  std::uint8_t ttl = 0;
  std::optional<IpAddress> address;  // the hop at its far end, as it answered
  bool destination = false;
  LinkState state = LinkState::kPending;
  // Where the measured stretch starts (0: this host). One less than `ttl`
  // unless the hop before did not answer: then the figure covers every link
  // since the last hop that did.
  std::uint8_t from_ttl = 0;
  // kMeasured: bits per second, and the range it lies in. Where the ways
  // differ, the slower way's.
  double capacity_bps = 0;
  double low_bps = 0;
  double high_bps = 0;
  // kFasterThan: the link is at least this fast (both ways, where they
  // differ).
  double faster_than_bps = 0;
  LinkWays ways = LinkWays::kUnchecked;
  // kDiffer: each way, towards the destination and back, and whether the
  // link's figure is the way out's (the slower one).
  WaySpeed out;
  WaySpeed back;
  bool slower_out = true;
  // The round trips of a hop it rests on scatter about their line more
  // than their own noise explains (a link that carries bytes in bursts or
  // steps, not one line): the range or bound is widened for it.
  bool not_a_line = false;
  // Answers that the hop gave, and the smallest round trip among them.
  std::size_t answers = 0;
  std::chrono::microseconds min_round_trip{0};
};

struct Bottleneck {
  std::uint8_t ttl = 0;
  std::optional<IpAddress> address;
  double capacity_bps = 0;
  double low_bps = 0;
  double high_bps = 0;
  // The link's ways; where they differ, the figure is the slower one's, the
  // way out's when `way_out`.
  LinkWays ways = LinkWays::kUnchecked;
  bool way_out = true;
};

enum class SpeedPhase : std::uint8_t {
  kFindingHops,  // small echoes at every TTL: who answers, and where the destination is
  kMeasuring,    // echoes of several sizes at every TTL
  kDone,
  kStopped,
};

struct LinkSpeedReport {
  LinkSpeedRequest request;
  std::vector<SpeedProbe> probes;  // in the order they were sent
  std::vector<LinkSpeed> links;    // by TTL, 1 up to the destination
  std::optional<Bottleneck> bottleneck;
  // The sizes probed, in IP datagram bytes.
  std::vector<std::uint32_t> sizes;
  SpeedPhase phase = SpeedPhase::kFindingHops;
  std::uint8_t destination_ttl = 0;  // 0: not found (yet)
  std::size_t rounds = 0;            // complete rounds of every size at every hop
  bool stable = false;               // ended because every estimate held still
  bool out_of_time = false;          // ended because the time ran out
  // Answered probes whose send time came from the kernel, and all answered.
  std::size_t stamped = 0;
  std::size_t answered = 0;
  std::chrono::microseconds duration{0};
};

}  // namespace quarnel::path
