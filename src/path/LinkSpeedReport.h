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
  // The smoothed round trip to the destination, if known: it sets the first
  // probes' timeouts.
  std::chrono::microseconds round_trip{0};
};

struct SpeedProbe {
  ProbeId id = 0;
  std::uint8_t ttl = 0;
  std::uint32_t packet_size = 0;         // IP datagram bytes
  std::chrono::microseconds sent_at{0};  // since the measurement started
  bool finished = false;
  EchoOutcomeKind outcome = EchoOutcomeKind::kTimeout;  // valid once finished
  std::chrono::microseconds round_trip{0};              // zero for what drew nothing
  std::optional<IpAddress> from;
  // Whether the round trip counts from the kernel's transmit stamp.
  bool send_stamped = false;
};

enum class LinkState : std::uint8_t {
  kPending,      // not enough answers yet
  kNotMeasured,  // the hop at its end never answered
  kMeasured,     // a speed with a range
  kFasterThan,   // only a lower bound: the round trips cannot tell more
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
  // kMeasured: bits per second, and the range it lies in.
  double capacity_bps = 0;
  double low_bps = 0;
  double high_bps = 0;
  // kFasterThan: the link is at least this fast.
  double faster_than_bps = 0;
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
