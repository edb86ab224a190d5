// What a path diagnosis has found so far: every probe it sent, the hops that
// matter, and at the end its verdict. It grows while the diagnosis runs, so a
// window can draw it as the probes come back.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "path/ProtocolPlan.h"
#include "probe/address/IpAddress.h"
#include "probe/engine/EchoEngine.h"
#include "probe/packet/EchoSizes.h"

namespace quarnel::path {

// What the user asked for.
struct DiagnosisRequest {
  std::string host;   // the text as given, for the report only: never resolved here
  IpAddress address;  // what it resolved to; its family is the family probed
  // The longest that any one probe waits: the first echoes wait this long,
  // later probes a few round trips (never less than the floor, never more
  // than this).
  std::chrono::milliseconds probe_timeout{3000};
  // The farthest router looked for: the destination may be up to one hop
  // farther, as far as a probe sent with a TTL of 64 reaches.
  std::uint8_t max_ttl = 63;
  // What carries the probes: empty, echoes first and, where the destination
  // answers none of them, UDP, then TCP to 443 and to 80, within the same
  // run; else that protocol alone.
  std::optional<ProbeProtocol> protocol;
  // The destination port of UDP and TCP probes (0: each protocol's own).
  std::uint16_t port = 0;
  // Seeds the order in which a sample's small and large echoes go out (0:
  // drawn from the system's random source). Tests set it to repeat a run.
  std::uint32_t order_seed = 0;
};

// Why a probe was sent.
enum class ProbePurpose : std::uint8_t {
  kReachability,  // a small echo: does the host answer, and how fast
  kSize,          // a don't-fragment echo of the size under test
  kConfirm,       // the final size, or one byte more, to confirm the verdict
  kControl,       // a small echo sent beside a size probe, to tell loss from size
  kHop,           // a small echo with a short TTL: which router sits at that hop
  kHopSize,       // a large echo with a short TTL: where large packets vanish
  kLinkSpeed,     // an echo of one of link speeds' sizes at one TTL
};

// One probe and, once it has finished, what it drew.
struct ProbeRecord {
  ProbeId id = 0;
  ProbePurpose purpose = ProbePurpose::kReachability;
  std::uint32_t packet_size = 0;  // IP datagram bytes: payload + 28 (IPv4) or + 48 (IPv6)
  std::size_t payload_size = 0;   // ICMP echo payload bytes
  bool dont_fragment = true;
  std::uint8_t ttl = 64;
  std::chrono::microseconds sent_at{0};  // since the diagnosis started
  // What carried it: an echo, a UDP datagram or a TCP SYN, and to which
  // port (0: the protocol's own).
  ProbeProtocol protocol = ProbeProtocol::kIcmp;
  std::uint16_t port = 0;

  bool finished = false;
  // Given up on: the diagnosis ended before the probe did, and forgot it.
  bool cancelled = false;
  // Whether the request reached the wire (false for what this host refused).
  bool sent = true;
  EchoOutcomeKind outcome = EchoOutcomeKind::kTimeout;  // valid once finished
  std::chrono::microseconds round_trip{0};              // zero for what drew nothing
  std::optional<IpAddress> from;                        // the replier or the reporter
  std::uint32_t next_hop_mtu = 0;  // kTooBig: what the report said (0: nothing)
  bool too_big_locally = false;    // kTooBig: this host refused the size
  // The distance of `from` in hops, where it is known (0: not known).
  std::uint8_t hop = 0;
  // A timeout whose answer came after all, once the probe had been given
  // up on: its round trip (0: none came). It was not lost, only slow.
  std::chrono::microseconds late_answer{0};
};

// What a hop on the path is to the verdict.
enum class HopRole : std::uint8_t {
  kRouter,       // seen on the way, nothing special
  kNarrowing,    // reported a next-hop MTU below what reached it
  kBlackHole,    // the last hop that still answers large probes: it drops them silently
  kDestination,  // the host itself (or what answered for it)
};

struct Hop {
  std::uint8_t ttl = 0;  // distance from this host: 1 is the first router; 0 unknown
  std::optional<IpAddress> address;
  HopRole role = HopRole::kRouter;
  // The MTU of the link that leaves this hop towards the destination, as far
  // as it is known (0: not known).
  std::uint32_t mtu = 0;
  // A router that refused sizes without naming its next-hop MTU (an old
  // router's 0): `mtu` is then what the echoes showed.
  bool mtu_unreported = false;
};

// A router's "too big" that the echoes disprove: it named a next-hop MTU
// below datagrams that went on past it and drew replies. The MTU is then
// what the echoes show.
struct DisprovedReport {
  Hop hop;  // the router (its TTL 0 when it was not seen on the way)
  std::uint32_t reported_mtu = 0;
  std::uint32_t passing = 0;  // the largest datagram seen to pass
};

enum class VerdictKind : std::uint8_t {
  kPending,              // the diagnosis is still running
  kPathMtu,              // a path MTU, confirmed: the final size passes, one byte more does not
  kBlackHole,            // sizes above the MTU vanish without an error, from a hop on
  kDontFragmentIgnored,  // sizes pass that the first hop cannot carry with don't fragment honoured
  kSizeDependentLoss,    // large echoes are lost far more often than small ones
  kPathChanged,          // what the path let through changed during the run
  kNoAnswer,             // the destination answered no echo: nothing can be concluded
  kDestinationSilent,    // the destination answered nothing, the routers did: what they told
  kUnreachable,          // a router says the destination cannot be reached (`reporter`)
  kCannotSend,           // this host sent no echo: no socket, refused, or the send failed
  kStopped,              // stopped before a verdict
};

// Why nothing could be concluded (kNoAnswer, kUnreachable, kCannotSend).
enum class NoAnswerReason : std::uint8_t {
  kNone,
  kSilent,        // no echo drew anything at all
  kUnreachable,   // a router said the destination cannot be reached
  kTimeExceeded,  // the echoes ran out of hops before they got there
  kNoSocket,      // this host could open no ICMP socket (see `error_number`)
  kRefused,       // the destination cannot be probed (broadcast, multicast, unspecified)
  kLocalError,    // the local stack failed the send (see `error_number`)
};

struct Verdict {
  VerdictKind kind = VerdictKind::kPending;
  // The path MTU in bytes (IP datagram size) to use towards the host; 0 when
  // none follows from the run.
  std::uint32_t mtu = 0;
  // Sizes as IP datagram bytes: the largest don't-fragment echo that got a
  // reply, and the smallest one above it that did not (0: none).
  std::uint32_t largest_passing = 0;
  std::uint32_t smallest_failing = 0;
  // Whether one more byte than `mtu` was seen to fail: a report, a refusal
  // by this host, or three silent tries while small echoes still passed.
  bool confirmed = false;
  // Where the path narrows: the router that reported the smallest next-hop
  // MTU (kPathMtu), or the last hop that still answered large probes
  // (kBlackHole). Empty when not known.
  std::optional<Hop> narrowing;
  // kBlackHole: the first TTL at which small probes are still answered and
  // large ones draw nothing (0: not found).
  std::uint8_t vanish_from_ttl = 0;
  // kBlackHole: every router that answered forwards the large echoes, and
  // the destination does not answer them: the destination drops them or the
  // link into it does, which echoes cannot tell apart (a host may refuse
  // large echoes and still take large TCP segments).
  bool beyond_last_router = false;
  // Packets of one size took different ways: some passed, some drew a
  // router's report, or two routers reported on one size. The narrower
  // way's router and its MTU (the MTU to use), and the largest datagram
  // seen to pass on some way.
  std::optional<Hop> narrower_way;
  std::uint32_t wider_way_passing = 0;
  // kPathChanged: what the path let through before it changed.
  std::uint32_t previous_mtu = 0;
  // kSizeDependentLoss: the share of large and of small echoes lost, in
  // percent, and the size of the large ones (IP datagram bytes).
  std::uint32_t large_loss_size = 0;
  std::uint32_t large_loss_percent = 0;
  std::uint32_t small_loss_percent = 0;
  // The run used up its budget of probes or time before it could confirm
  // what it found: the MTU is the largest size seen to pass.
  bool out_of_budget = false;
  // A report that the echoes outweighed (with any verdict that has an MTU).
  std::optional<DisprovedReport> disproved_report;
  // What carried the probes when the run ended (that confirmed the MTU,
  // where one is confirmed), and every protocol the run tried, in order.
  ProbeCarrier carrier;
  std::vector<ProbeCarrier> tried;
  // kNoAnswer, kUnreachable, kCannotSend.
  NoAnswerReason reason = NoAnswerReason::kNone;
  std::optional<IpAddress> reporter;  // who said unreachable / time exceeded
  int error_number = 0;
};

// Where the run is, for a progress line.
enum class Phase : std::uint8_t {
  kReachability,
  kSearching,
  kConfirming,
  kLocatingHop,
  kDone,
};

struct PathReport {
  DiagnosisRequest request;
  // The largest datagram this host can send towards the destination (0: not
  // known, the search then goes up to the family's largest datagram).
  std::uint32_t interface_mtu = 0;
  // The interface the probes leave by, e.g. "eth0" ("": not known).
  std::string interface_name;
  std::vector<ProbeRecord> probes;  // in the order they were sent
  std::vector<Hop> hops;            // the hops seen, by TTL; the destination last
  // The address that answered the echoes when it is not the one probed (a
  // NAT or a load balancer rewrote it).
  std::optional<IpAddress> replier;
  // Smoothed round trip of the answered echoes.
  std::chrono::microseconds round_trip{0};
  // The search's current bounds as IP datagram bytes (0: none yet).
  std::uint32_t passing = 0;
  std::uint32_t failing = 0;
  Phase phase = Phase::kReachability;
  Verdict verdict;
  std::size_t probes_sent = 0;  // that reached the wire
  std::size_t probes_lost = 0;  // sent, and drew nothing before their deadline
  std::chrono::microseconds duration{0};
};

}  // namespace quarnel::path
