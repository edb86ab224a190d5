// The numbers that shape a path diagnosis, in one place: how many probes,
// how long they wait, and what counts as enough evidence.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "probe/address/IpAddress.h"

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
// The shortest wait for a probe with a short TTL: the "time exceeded" it
// draws comes from a router's slow path, and can take far longer than an
// echo on a fast link. Echoes to the destination wait as RFC 6298 has it:
// the smoothed round trip and four times its variation, never less than
// the longest round trip seen and the clock's granularity more.
inline constexpr std::chrono::milliseconds kTimeoutFloor{250};
inline constexpr std::chrono::microseconds kClockGranularity{5000};
// Retries of a silent size wait this much longer after each silence than
// the last one did, so that a router whose ICMP errors are rate-limited gets
// time to earn the next one.
inline constexpr std::chrono::milliseconds kRetryBackoff{250};
// How long a router's limit on its errors may hold the next one back: Linux
// allows one a second per peer once its burst is spent.
inline constexpr std::chrono::milliseconds kReportLimitPeriod{1100};
// The longest wait between two tries of a size.
inline constexpr std::chrono::milliseconds kMaxBackoff{1000};
// A run whose answers contradict each other starts over at most this often.
inline constexpr int kMaxRestarts = 2;
// Echoes of each kind sent to tell size-dependent loss from plain loss: it
// is called that when Fisher's exact test puts the chance of so many more
// large ones lost, were loss blind to size, below kFalseVerdict.
inline constexpr int kLossSample = 16;
// The chance that a verdict resting on loss (size-dependent loss, a black
// hole on a lossy path) is drawn by plain loss alone.
inline constexpr double kFalseVerdict = 1e-3;
// On a path that loses small echoes, a size is taken as vanishing only
// after so many silences that plain loss at the rate measured would make
// them less often than kFalseVerdict: at least this many, at most
// kMaxSilences.
inline constexpr int kMinLossySilences = 6;
inline constexpr int kMaxSilences = 30;
// How far above the measured loss rate its estimate is taken (standard
// deviations), and how many tries of the bound go out at once.
inline constexpr double kLossRateZ = 2.5;
inline constexpr int kVerifyVolley = 4;
// Size-dependent loss is called when plain loss would give so lopsided a
// sample less often than this.
inline constexpr double kFalseSizeLoss = 1e-4;
// A sample that plain loss would give less often than this, yet not less
// often than kFalseSizeLoss, is taken again, up to kLossSampleRounds rounds
// in all; the false verdicts that these second looks add stay below
// kFalseVerdict.
inline constexpr double kLeaningSizeLoss = 0.05;
inline constexpr int kLossSampleRounds = 3;
// Samples of loss at different sizes in one run, at most.
inline constexpr int kLossSamples = 3;
// At most this many TTL-limited probes are in flight at once.
inline constexpr std::size_t kHopWindow = 16;
// How often the TTLs that drew nothing are asked again while a router that
// reported a size has not been seen on the way: once loses the hop to the
// loss of two answers in a row (about 1 run in 100 at 5% loss both ways).
inline constexpr int kHopRetries = 3;
// Links' usual MTUs: jumbo frames, Ethernet, PPPoE, IP-in-IP, the common
// tunnels over Ethernet (VXLAN, GRE, WireGuard), IPv6's minimum, IPv4's
// smallest that every host must take.
inline constexpr std::uint32_t kCommonMtus[] = {9000, 1500, 1492, 1480, 1460, 1450,
                                                1440, 1420, 1400, 1380, 1280, 576};
// Probes that are not meant to expire on the way.
inline constexpr std::uint8_t kFullTtl = 64;
// Where no reply told how far the host is, routers are looked for this far.
inline constexpr int kUnknownDistance = 16;
// The routers looked for at once, before the host's distance is known: a
// path of 15 hops is named in the first round trip.
inline constexpr int kEarlySweep = 16;
// A host is taken as silent after this many rounds of small echoes, sent
// this far apart while none is answered.
inline constexpr int kReachabilityRounds = 3;
inline constexpr std::chrono::milliseconds kReachabilitySpacing{500};
// Where the routers answered and the destination did not, the next
// protocol's probes go beside the silent ones once this many of the slowest
// router's round trips have passed, and at least the margin more than one.
inline constexpr int kSilenceRoundTrips = 4;
inline constexpr std::chrono::milliseconds kSilenceMargin{10};
// Every run ends within this many probes and this much time, whatever the
// path does (a destination that answers a few echoes a second, loss that
// keeps a bound unconfirmed): it then concludes with what is known so far,
// the largest size that passed, unconfirmed.
inline constexpr std::size_t kProbeBudget = 600;
inline constexpr std::chrono::seconds kTimeBudget{25};

// A burst whose first replies come back and whose last this many echoes
// (or more) draw nothing shows a destination that limits its answers.
inline constexpr int kLimiterSilences = 3;
// Probes sent less than this apart form one burst.
inline constexpr std::chrono::microseconds kBurstGap{1000};
// The slowest pace that probes to such a destination are sent at.
inline constexpr std::chrono::microseconds kSlowestPace{1000000};
inline constexpr std::chrono::microseconds kFastestPace{10000};

// Copies of each size that a check of disagreeing answers sends at once:
// with packets balanced evenly over two ways, all of them take the same way
// one time in 128.
inline constexpr int kWayCheck = 8;
// Checks that must each show a change before the path is taken to have
// changed rather than to balance its packets: all of one check's packets
// on one way happen one time in 128, of two one time in 16,000.
inline constexpr int kWayChecks = 2;

// A path MTU below what every host of the family must take (576 bytes of
// IPv4, IPv6's minimum link MTU) is said only on silences that plain loss
// would make less often than this: it is far more often a host that
// answers few echoes than a path that narrow.
inline constexpr double kFalseLowMtu = 1e-6;
constexpr std::uint32_t SmallestSureMtu(AddressFamily family) {
  return family == AddressFamily::kIPv4 ? 576 : 1280;
}

// Small echoes beside each retry: one lost with its size probe is common on
// a lossy path, two far less so.
inline constexpr int kControlsPerRetry = 2;

// How long a silent probe's next try waits.
inline std::chrono::milliseconds Backoff(int tries) {
  return std::min(kMaxBackoff, kRetryBackoff * std::max(0, tries - 1));
}

}  // namespace quarnel::path
