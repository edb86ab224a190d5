// The numbers that shape a path diagnosis, in one place: how many probes,
// how long they wait, and what counts as enough evidence.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "probe/IpAddress.h"

namespace quarnel::path {

// A small echo's payload: what ping sends.
inline constexpr std::size_t kSmallPayload = 56;
// Echoes sent at the start: one lost echo must not make a host look silent.
inline constexpr int kReachabilityEchoes = 3;
// A size counts as too big only after this many silent tries while small
// echoes beside them were answered (RFC 8899's MAX_PROBES)...
inline constexpr int kMaxProbes = 3;
// ...and is given up on as too big after this many tries in all, however
// many of them were lost together with their small echoes.
inline constexpr int kMaxTries = 8;
// The shortest wait for any probe: errors from a router's slow path can take
// far longer than an echo on a fast link.
inline constexpr std::chrono::milliseconds kTimeoutFloor{250};
// Retries of a silent size wait this much longer after each silence than
// the last one did, so that a router whose ICMP errors are rate-limited gets
// time to earn the next one.
inline constexpr std::chrono::milliseconds kRetryBackoff{250};
// The longest wait between two tries of a size.
inline constexpr std::chrono::milliseconds kMaxBackoff{1000};
// A run whose answers contradict each other starts over at most this often.
inline constexpr int kMaxRestarts = 2;
// Echoes of each kind sent to tell size-dependent loss from plain loss: it
// is called that when at least this many more large ones than small ones
// are lost, and at least twice as many. On a path that loses a third of all
// echoes, both ways, that happens by chance in about one run of a hundred; a
// path that loses three in four large echoes and no small one is told in 98
// runs of a hundred.
inline constexpr int kLossSample = 12;
inline constexpr int kLossMargin = 6;
// At most this many TTL-limited probes are in flight at once.
inline constexpr std::size_t kHopWindow = 16;
// Links' usual MTUs: jumbo frames, Ethernet, PPPoE, IP-in-IP, the common
// tunnels over Ethernet (VXLAN, GRE, WireGuard), IPv6's minimum, IPv4's
// smallest that every host must take.
inline constexpr std::uint32_t kCommonMtus[] = {9000, 1500, 1492, 1480, 1460, 1450,
                                                1440, 1420, 1400, 1380, 1280, 576};
// Probes that are not meant to expire on the way.
inline constexpr std::uint8_t kFullTtl = 64;
// Where no reply told how far the host is, routers are looked for this far.
inline constexpr int kUnknownDistance = 16;
// The routers looked for at once, before the host's distance is known.
inline constexpr int kEarlySweep = 8;
// A host is taken as silent after this many rounds of small echoes, sent
// this far apart while none is answered.
inline constexpr int kReachabilityRounds = 3;
inline constexpr std::chrono::milliseconds kReachabilitySpacing{500};
// Small echoes beside each retry: one lost with its size probe is common on
// a lossy path, two far less so.
inline constexpr int kControlsPerRetry = 2;

inline std::uint32_t LargestDatagram(AddressFamily family) {
  // IPv4's total length counts its header; IPv6's payload length does not.
  return family == AddressFamily::kIPv4 ? 65535 : 65535 + 40;
}

inline std::uint32_t SmallestMtu(AddressFamily family) {
  return family == AddressFamily::kIPv4 ? 68 : 1280;
}

// How long a silent probe's next try waits.
inline std::chrono::milliseconds Backoff(int tries) {
  return std::min(kMaxBackoff, kRetryBackoff * std::max(0, tries - 1));
}

}  // namespace quarnel::path
