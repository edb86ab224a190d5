// The echo engine: many ICMP echo probes in flight at once over one socket per
// address family, each finishing with a typed outcome.
//
// The engine never blocks in Send or Collect. A caller drives it either from
// its own event loop (watch Descriptors() for reading, wake up at
// NextDeadline(), then Collect()) or through the blocking Wait(). Everything
// runs on the caller's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "probe/address/IpAddress.h"
#include "probe/packet/ProbeProtocol.h"
#include "probe/socket/Route.h"

namespace quarnel {

using EngineClock = std::chrono::steady_clock;
using ProbeId = std::uint64_t;

// One probe: an echo request (or a UDP datagram, or a TCP SYN) and how long
// to wait for what it draws.
struct EchoRequest {
  IpAddress destination;
  // Payload bytes beyond the first 8 bytes of the transport header: an
  // echo's ICMP payload, a UDP datagram's data, a TCP SYN's data and 12
  // (see ProbeProtocol.h). One size makes one datagram size for all three.
  std::size_t payload_size = 56;
  bool dont_fragment = false;  // IPv4 DF / IPv6 no source fragmentation
  std::uint8_t ttl = 64;       // IPv6: hop limit
  std::uint8_t tos = 0;        // IPv6: traffic class
  std::chrono::milliseconds timeout{5000};
  // What carries the probe, and for UDP and TCP the destination port (0:
  // the protocol's own, the traceroute range for UDP, 443 for TCP). UDP
  // needs no privilege; TCP a raw socket (root, or the prober). UDP and TCP
  // probes carry the engine's own payload: `payload_data` and `reply_data`
  // are for echoes.
  ProbeProtocol protocol = ProbeProtocol::kIcmp;
  std::uint16_t port = 0;
  // Asks the kernel for the moment the request left for the wire (its
  // software transmit stamp), from which the round trip then counts: it keeps
  // the send call and any wait in the device's queue out of it, at the cost
  // of one more read per probe. For measurements that fit microseconds (the
  // link speeds); without it the time just before the send counts.
  bool transmit_stamp = false;
  // Optional: the payload's bytes, read during Send() only. The first ones
  // (up to 8) give way to the process's cookie, and bytes past the end of
  // `payload_data` are sent as zeros. Empty: the engine's own payload.
  std::span<const std::byte> payload_data;
  // Optional: where a reply's echoed data is copied, as much as fits. It
  // must stay valid until the probe has finished or been cancelled.
  std::span<std::byte> reply_data;
};

enum class EchoOutcomeKind : std::uint8_t {
  kReply,             // the destination answered the probe whole (see `answer`)
  kTooBig,            // fragmentation needed / packet too big, from a router or this host
  kTimeExceeded,      // the TTL (hop limit) ran out at `from`
  kUnreachable,       // destination unreachable of some kind, from `from`
  kParameterProblem,  // a node found fault with the header
  kTimeout,           // nothing that is ours came before the deadline
  kRefused,           // refused before anything was sent (see `refusal`)
  kLocalError,        // the local stack failed the send (see `error_number`)
};

// What the destination answered a probe with (kReply): an echo reply to
// an echo, "port unreachable" to a UDP datagram, a SYN-ACK or a reset to a
// TCP SYN.
enum class ProbeAnswer : std::uint8_t {
  kEchoReply,
  kPortUnreachable,
  kSynAck,
  kReset,
};

enum class Refusal : std::uint8_t {
  kNone,
  kNoSocket,        // no socket of the family and protocol could be opened; error_number says why
  kBadDestination,  // unspecified, broadcast or multicast address (IPv6: or IPv4-mapped)
  kBadSize,         // the payload cannot be carried by one datagram of the family, or is
                    // too small for what a UDP or TCP probe must carry
};

struct EchoOutcome {
  EchoOutcomeKind kind = EchoOutcomeKind::kTimeout;
  // The ICMP library's status number for this outcome (0 reply, 11009 too
  // big, 11010 timed out, ...): the same numbers for IPv4 and IPv6.
  std::int32_t status = 0;
  // Whether the request reached the wire (false for kRefused, for a local
  // EMSGSIZE, and for any send that the kernel refused).
  bool sent = false;
  // The replier (kReply), or the node that reported the error. Empty for
  // outcomes made by this host.
  std::optional<IpAddress> from;
  // kTooBig: the next-hop MTU that the report carried (0: not told), and
  // whether this host refused the size itself.
  std::uint32_t next_hop_mtu = 0;
  bool too_big_locally = false;
  // The ICMP (or ICMPv6) type and code of a report, as received.
  std::uint8_t icmp_type = 0;
  std::uint8_t icmp_code = 0;
  // From the send to the reply or the report; zero for what was never sent.
  std::chrono::microseconds round_trip{0};
  // Whether the round trip counts from the kernel's stamp of when the
  // request left for the wire; otherwise from just before the send call.
  bool send_stamped = false;
  // kLocalError and kRefused/kNoSocket: the errno.
  int error_number = 0;
  Refusal refusal = Refusal::kNone;
  // kReply: what the destination answered with, and what the answer
  // carried (an error's TTL is not known: 0).
  ProbeAnswer answer = ProbeAnswer::kEchoReply;
  std::uint8_t reply_ttl = 0;
  std::uint8_t reply_tos = 0;
  bool reply_dont_fragment = false;
  std::size_t reply_data_size = 0;
};

struct FinishedProbe {
  ProbeId id = 0;
  EchoRequest request;
  EchoOutcome outcome;
};

class EchoEngine {
 public:
  virtual ~EchoEngine() = default;

  // Sends one probe now, or finishes it at once when it cannot be sent (its
  // outcome then comes with the next Collect()). Never blocks.
  virtual ProbeId Send(const EchoRequest& request) = 0;
  // Forgets a probe that has not finished: its outcome never comes, and
  // anything that arrives for it later is ignored.
  virtual void Cancel(ProbeId id) = 0;
  // Probes sent and not yet collected.
  virtual std::size_t Outstanding() const = 0;

  // The step interface. Descriptors to watch for reading (and errors).
  virtual std::vector<int> Descriptors() const = 0;
  // The earliest moment at which Collect() will have something without any
  // descriptor becoming ready: the first deadline of an outstanding probe,
  // or now when finished probes wait to be collected. Empty when idle.
  virtual std::optional<EngineClock::time_point> NextDeadline() const = 0;
  // Reads what is ready without blocking, ends the probes whose deadline has
  // passed, and hands over every probe that finished since the last call.
  virtual std::vector<FinishedProbe> Collect() = 0;

  // Blocks until a descriptor is ready, NextDeadline() or `until` has come,
  // whichever is first, or a signal interrupts the wait.
  virtual void Wait(std::optional<EngineClock::time_point> until) = 0;
  // Blocks until probe `id` has finished and hands over its outcome alone:
  // outcomes of other probes that finish meanwhile wait for the next
  // Collect(). Nothing for a probe that is unknown, cancelled or collected.
  // A signal does not end the wait. This default suits an engine with a
  // single caller, as it drops the other outcomes; the system engine keeps
  // them, so that a blocking caller and an event loop can share it.
  virtual std::optional<EchoOutcome> Await(ProbeId id);
  // The engine's clock: all deadlines and round trips are on it.
  virtual EngineClock::time_point Now() const = 0;
  // When probe `id`'s request leaves, or is to leave: an engine that keeps a
  // rate holds a request back while it is over it, and a caller's own wait
  // for the answer counts from then. Now() for a request sent at once.
  virtual EngineClock::time_point Departure(ProbeId /*id*/) const { return Now(); }

  // The route that echoes to `destination` take: the interface they leave
  // by (its name, e.g. "eth0", its index, and as `mtu` the largest datagram
  // this host can send towards it with fragmentation forbidden) and the
  // source address, each field empty (0, "", none) where it is unknown. An
  // engine over this host asks the kernel each time: a caller asks once for
  // a run, and again only when the path has changed.
  virtual RouteInterface Route(const IpAddress& destination) = 0;

  // While a blocking Await waits, `hook` runs at least every `period`, never
  // inside itself: how a front end whose thread that wait holds keeps other
  // work on this engine going (Send, Collect, Cancel). A probe being awaited
  // is never handed to Collect() meanwhile. An empty hook: none.
  void SetAwaitHook(std::function<void()> hook, std::chrono::milliseconds period);

  // Makes the engine ready to send echoes of the family, as the first Send
  // would: 0, or the errno why none can go (EPERM: no socket allowed). An
  // engine with nothing to open is always ready.
  virtual int OpenSocket(AddressFamily /*family*/) { return 0; }

 protected:
  // For an Await: the latest moment at which to wake for the hook, if any.
  std::optional<EngineClock::time_point> AwaitHookDue() const;
  // Runs the hook if it is due and not running already.
  void RunAwaitHook();

 private:
  std::function<void()> await_hook_;
  std::chrono::milliseconds await_hook_period_{0};
  EngineClock::time_point await_hook_last_{};
  bool in_await_hook_ = false;
};

// Sends one probe and waits for its outcome: the blocking convenience.
EchoOutcome SendAndWait(EchoEngine& engine, const EchoRequest& request);

}  // namespace quarnel
