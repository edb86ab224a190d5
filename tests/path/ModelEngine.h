// A modelled network path behind the echo engine's interface, on a virtual
// clock, so that a diagnosis runs through the cases a real network cannot
// make on demand, deterministically and in no real time.
//
// The path is this host, a row of routers and the destination. Every probe
// walks it at the moment it is sent: each router checks the TTL first, then
// whether the packet fits the link it leaves by (as Linux does), and may
// lose it; what comes back walks the routers in reverse. Its outcome is due
// after the round trip of the links it crossed, or at its deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "probe/engine/EchoEngine.h"

namespace quarnel::testing {

// An ICMP error limiter as routers have them: `burst` answers, then one
// every `interval`. Zero interval: no limit.
struct ErrorLimit {
  std::chrono::milliseconds interval{0};
  int burst = 1;
};

struct ModelRouter {
  IpAddress address;
  // The MTU of the link that leaves this router towards the destination.
  std::uint32_t mtu_out = 1500;
  // Whether it says "fragmentation needed" (packet too big) for what does
  // not fit; false makes it a black hole.
  bool reports_too_big = true;
  // What the report says as the next-hop MTU; empty: mtu_out. Old routers say 0.
  std::optional<std::uint32_t> reported_mtu;
  bool answers_time_exceeded = true;
  // The first "time exceeded" it sends is lost on the way back.
  bool loses_first_time_exceeded = false;
  // Answers "unreachable" for the destination instead of forwarding.
  bool unreachable = false;
  ErrorLimit time_exceeded_limit;  // also for unreachable
  ErrorLimit too_big_limit;
  // Percent of the packets it forwards (both ways) that it drops.
  int loss_percent = 0;
  // Percent dropped of forwarded packets larger than `large_from` bytes.
  int large_loss_percent = 0;
  std::uint32_t large_from = 0;
  // One-way delay of the link that reaches this router from this host's side.
  std::chrono::microseconds delay{500};
  // That link's speed in bits per second, both ways (0: it takes no time to
  // carry a packet), and the most that a crossing waits beyond it, at random:
  // other traffic in its queue.
  double link_bps = 0;
  std::chrono::microseconds jitter{0};
  // The way back's speed where it differs from the way out's (0: no time).
  std::optional<double> link_bps_back;
  // Other traffic on that link: the share of its time that packets of
  // `cross_bytes` arriving at random (Poisson) keep it busy, each way.
  double cross_load = 0;
  std::uint32_t cross_bytes = 1500;
  // A link that carries a tick's worth of bytes every `release_tick` of a
  // clock of its own (a shaper or emulator that works in steps of time, as
  // vde2's wirefilter does): zero, each packet for exactly its bytes.
  std::chrono::microseconds release_tick{0};
  // Per-packet load balancing: each packet that reaches this hop (each way)
  // meets this router instead, one time in two at random. Its limiters are
  // the hop's.
  std::vector<ModelRouter> other_way;
};

struct ModelPathShape {
  IpAddress destination;
  // The MTU of this host's own link: what Route() tells (0: it tells
  // nothing), and the largest don't-fragment datagram this host sends.
  std::uint32_t interface_mtu = 1500;
  // Its name, what Route() tells.
  std::string interface_name = "eth0";
  // Route() says that the destination is one of this host's own addresses,
  // whatever the path is (a NAT rule may send its echoes elsewhere).
  bool local_route = false;
  // This host sends don't-fragment datagrams above interface_mtu anyway (in
  // fragments): the local stack does not honour the flag.
  bool local_ignores_dont_fragment = false;
  // The largest datagram the destination's own link takes (0: no limit); it
  // drops larger ones without a word.
  std::uint32_t destination_mtu = 0;
  std::vector<ModelRouter> routers;  // in order from this host
  // false: the destination answers nothing at all, of any protocol.
  bool destination_answers = true;
  // false: it drops echo requests alone, as a host firewall's default does.
  bool answers_echoes = true;
  // It answers echoes this much later than anything else (a host that
  // hands them to a slow path, or a busy one).
  std::chrono::microseconds echo_answer_delay{0};
  // The echo replies come from this address instead of the destination's.
  std::optional<IpAddress> reply_from;
  std::chrono::microseconds last_delay{500};  // the link to the destination
  double last_link_bps = 0;                   // and its speed and jitter, as a router's
  std::chrono::microseconds last_jitter{0};
  std::optional<double> last_link_bps_back;  // and the rest of a router's link features
  double last_cross_load = 0;
  std::uint32_t last_cross_bytes = 1500;
  std::chrono::microseconds last_release_tick{0};
  std::uint8_t reply_ttl = 64;  // as the destination sends it, before the hops back
  // The destination answers echoes at this rate at most and drops the rest
  // unanswered, as a host with an nftables limit on them does.
  ErrorLimit reply_limit;
  // The first echo of this many bytes (IP datagram) that reaches the
  // destination is lost there: one loss, just where a test wants it.
  std::uint32_t lose_first_echo_of = 0;
  // What the destination answers besides echoes (`destination_answers` is
  // about echoes alone): "port unreachable" to UDP datagrams, at most as
  // its limit lets it (false: its firewall drops them); a reset to TCP SYNs,
  // a SYN-ACK on `tcp_open_ports`, on the ports of `tcp_ports` (empty:
  // every port; false `answers_tcp`: none); a firewall in front of it may
  // drop every SYN that carries data.
  bool answers_udp = true;
  ErrorLimit unreachable_limit;
  bool answers_tcp = true;
  std::vector<std::uint16_t> tcp_ports;
  std::vector<std::uint16_t> tcp_open_ports;
  bool drops_syn_data = false;
};

class ModelEngine final : public EchoEngine {
 public:
  explicit ModelEngine(ModelPathShape shape, std::uint32_t seed = 1);

  // Once `probes` probes have reached the wire, the path is `shape`.
  void ChangeShapeAfter(std::size_t probes, ModelPathShape shape);
  // From `at` on (this engine's clock), the path is `shape`.
  void ChangeShapeAt(EngineClock::time_point at, ModelPathShape shape);
  // The next Send() of this engine fails like the system's would (no socket
  // of the family, errno `error`).
  void RefuseSockets(int error) { refuse_errno_ = error; }
  // Every TCP probe is refused as a system without raw sockets refuses it
  // (errno `error`; 0: TCP goes out).
  void RefuseTcp(int error) { refuse_tcp_errno_ = error; }

  ProbeId Send(const EchoRequest& request) override;
  void Cancel(ProbeId id) override;
  std::size_t Outstanding() const override;
  std::vector<int> Descriptors() const override { return {}; }
  std::optional<EngineClock::time_point> NextDeadline() const override;
  std::vector<FinishedProbe> Collect() override;
  // Moves the virtual clock on to the next due outcome or `until`.
  void Wait(std::optional<EngineClock::time_point> until) override;
  EngineClock::time_point Now() const override { return now_; }
  RouteInterface Route(const IpAddress& destination) override;
  // How often Route() was asked.
  int RouteQueries() const { return route_queries_; }

  // Moves the virtual clock on by `step`.
  void AdvanceClock(std::chrono::microseconds step) { now_ += step; }

  // What reached the wire, in order.
  const std::vector<EchoRequest>& Wire() const { return wire_; }
  std::size_t Cancelled() const { return cancelled_; }
  // ICMP errors that router `index` sent, and those its limiters swallowed.
  int ErrorsSent(std::size_t index) const;
  int ErrorsSuppressed(std::size_t index) const;
  // Echoes that the destination's own limit left unanswered.
  int RepliesSuppressed() const { return replies_suppressed_; }

 private:
  struct Pending {
    FinishedProbe probe;
    EngineClock::time_point due;
  };
  struct Limiter {
    int tokens = 0;
    EngineClock::time_point refilled{};
    bool started = false;
  };
  struct RouterState {
    Limiter time_exceeded;
    Limiter too_big;
    int sent = 0;
    int suppressed = 0;
    bool lost_a_time_exceeded = false;
  };

  EchoOutcome Walk(const EchoRequest& request, EngineClock::time_point& due);
  // When `bytes` that reach link `link` (towards the destination, or back)
  // at `at` have crossed it: after the packets before them in its queue.
  EngineClock::time_point Cross(std::size_t link, bool back, EngineClock::time_point at,
                                std::uint32_t bytes);
  bool Lost(int percent);
  bool Allow(Limiter& limiter, const ErrorLimit& limit, EngineClock::time_point at);
  const ModelPathShape& Shape() const;

  ModelPathShape shape_;
  std::optional<std::pair<std::size_t, ModelPathShape>> change_;
  std::optional<EngineClock::time_point> change_at_;
  bool changed_ = false;
  std::mt19937 random_;
  EngineClock::time_point now_{std::chrono::hours(1)};
  ProbeId next_id_ = 1;
  std::map<ProbeId, Pending> pending_;
  std::vector<EchoRequest> wire_;
  std::vector<RouterState> routers_;
  // What each link carries, towards the destination and back: when each
  // packet reached it and when it was through. A packet waits for those
  // that reached the link before it (the walks come in the order of the
  // sends, not of the arrivals).
  struct Carried {
    EngineClock::time_point arrival, done;
  };
  std::vector<std::vector<Carried>> busy_out_, busy_back_;
  // The other traffic on `link`, each way: when its next packet comes, and
  // when those before it have left. Returns when the link is free of those
  // that came by `until`.
  struct Other {
    EngineClock::time_point next, free;
  };
  EngineClock::time_point OtherTraffic(std::size_t link, bool back, EngineClock::time_point until,
                                       double bps, double load, std::uint32_t bytes);
  std::map<std::pair<std::size_t, bool>, Other> others_;
  std::mt19937 other_random_;
  Limiter replies_;
  int replies_suppressed_ = 0;
  bool lost_first_echo_ = false;
  int route_queries_ = 0;
  std::size_t cancelled_ = 0;
  int refuse_errno_ = 0;
  int refuse_tcp_errno_ = 0;
  Limiter unreachables_;
};

// Addresses for models and their expectations: 10.0.0.N, and fd00::N.
IpAddress V4(std::uint8_t last);
IpAddress V6(std::uint8_t last);

}  // namespace quarnel::testing
