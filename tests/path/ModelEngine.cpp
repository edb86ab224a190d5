/*
 * Simulates probes over a modelled path in virtual time. Send() has Walk() settle a probe's whole
 * fate at once, crossing link after link out and back, and files the outcome in pending_ under the
 * time it falls due. Wait() then moves the clock to that time and Collect() hands over what is
 * due, so a caller alternates the two. Queues, limiters and random generators persist from probe
 * to probe, which makes results depend on the order of sends as well as on the seed.
 */
#include "ModelEngine.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "probe/packet/EchoPayload.h"
#include "probe/packet/EchoSizes.h"
#include "probe/packet/ProbeProtocol.h"
#include "rules/IcmpStatusCodes.h"

namespace quarnel::testing {
namespace {

using std::chrono::microseconds;

// Marks the probe as sent; the cases that never leave this host set sent back to false, which
// Send() relies on to skip the timeout.
EchoOutcome Outcome(EchoOutcomeKind kind, std::int32_t status) {
  EchoOutcome outcome;
  outcome.kind = kind;
  outcome.status = status;
  outcome.sent = true;
  return outcome;
}

}  // namespace

IpAddress V4(std::uint8_t last) {
  IpAddress address;
  address.bytes[0] = 10;
  address.bytes[3] = last;
  return address;
}

IpAddress V6(std::uint8_t last) {
  IpAddress address;
  address.family = AddressFamily::kIPv6;
  address.bytes[0] = 0xfd;
  address.bytes[15] = last;
  return address;
}

// shape_ is declared before routers_, so the size is read from the member after the move. The
// second generator gets a seed of its own (7920 for seed 1), so draws for other traffic do not
// shift those for loss and jitter.
ModelEngine::ModelEngine(ModelPathShape shape, std::uint32_t seed)
    : shape_(std::move(shape)),
      random_(seed),
      routers_(shape_.routers.size()),
      other_random_(seed * 7919u + 1) {}

// routers_ only grows, so an index valid in either shape has its state. Counters and limiters
// belong to the position in the row and carry over the change. One change is held at a time; a
// later call replaces it.
void ModelEngine::ChangeShapeAfter(std::size_t probes, ModelPathShape shape) {
  if (shape.routers.size() > routers_.size())
    routers_.resize(shape.routers.size());
  change_.emplace(probes, std::move(shape));
}

// With a count of 0 the condition on probes holds from the start, which leaves the time alone to
// decide.
void ModelEngine::ChangeShapeAt(EngineClock::time_point at, ModelPathShape shape) {
  ChangeShapeAfter(0, std::move(shape));
  change_at_ = at;
}

const ModelPathShape& ModelEngine::Shape() const {
  return changed_ ? change_->second : shape_;
}

// At 0 percent nothing is drawn, so a lossless router leaves the random sequence as it was. The
// draw is 0 to 99, so 100 percent loses every packet.
bool ModelEngine::Lost(int percent) {
  if (percent <= 0)
    return false;
  return static_cast<int>(random_() % 100) < percent;
}

// A token bucket that starts full and takes one token for each answer it lets through.
bool ModelEngine::Allow(Limiter& limiter, const ErrorLimit& limit, EngineClock::time_point at) {
  if (limit.interval.count() <= 0)
    return true;
  if (!limiter.started) {
    limiter.started = true;
    limiter.tokens = limit.burst;
    limiter.refilled = at;
  }
  // Only whole intervals count, and refilled moves by just those, so the remainder is kept. With
  // burst 1 and 100 ms, a token used at 0 and a packet at 250 ms give two periods: tokens are
  // capped at 1 and refilled becomes 200 ms. A packet that arrives earlier than refilled, possible
  // since walks follow the sends, adds nothing.
  const auto periods = (at - limiter.refilled) / limit.interval;
  if (periods > 0) {
    limiter.tokens = static_cast<int>(
        std::min<long long>(limit.burst, limiter.tokens + static_cast<long long>(periods)));
    limiter.refilled += periods * limit.interval;
  }
  if (limiter.tokens <= 0)
    return false;
  --limiter.tokens;
  return true;
}

// Follows one probe to its outcome without moving the clock. due is now_ for a probe that was not
// sent; for the others Send() works it out from the round trip or the timeout.
EchoOutcome ModelEngine::Walk(const EchoRequest& request, EngineClock::time_point& due) {
  due = now_;
  // An error set for TCP takes precedence over the general one, for TCP probes only.
  const int refused = request.protocol == ProbeProtocol::kTcp && refuse_tcp_errno_ != 0
                          ? refuse_tcp_errno_
                          : refuse_errno_;
  if (refused != 0) {
    EchoOutcome outcome = Outcome(EchoOutcomeKind::kRefused, -1);
    outcome.sent = false;
    outcome.refusal = Refusal::kNoSocket;
    outcome.error_number = refused;
    return outcome;
  }
  // The size compared with every MTU is the whole datagram, headers included. The cap keeps a huge
  // payload from wrapping when it is narrowed to 32 bits.
  const std::uint32_t size = static_cast<std::uint32_t>(std::min<std::size_t>(
      request.payload_size + EchoHeaderBytes(request.destination.family), 1u << 30));
  // What a UDP or TCP probe must carry: the tag, or the rest of the header.
  const std::size_t smallest = request.protocol == ProbeProtocol::kUdp   ? kEchoTagSize
                               : request.protocol == ProbeProtocol::kTcp ? kSmallestTcpPayloadSize
                                                                         : 0;
  if (size > LargestEchoDatagram(request.destination.family) || request.payload_size < smallest) {
    EchoOutcome outcome = Outcome(EchoOutcomeKind::kRefused, IP_PACKET_TOO_BIG);
    outcome.sent = false;
    outcome.refusal = Refusal::kBadSize;
    return outcome;
  }
  // Checked before this probe joins wire_, so with a count of 3 the fourth probe is the first on
  // the new path. Once set, changed_ stays set.
  if (change_ && wire_.size() >= change_->first && (!change_at_ || now_ >= *change_at_))
    changed_ = true;
  const ModelPathShape& shape = Shape();
  // Refused by this host's own link: the probe never joins wire_ and so does not count towards a
  // change of shape.
  if (request.dont_fragment && shape.interface_mtu != 0 && size > shape.interface_mtu &&
      !shape.local_ignores_dont_fragment) {
    EchoOutcome outcome = Outcome(EchoOutcomeKind::kTooBig, IP_PACKET_TOO_BIG);
    outcome.sent = false;
    outcome.too_big_locally = true;
    outcome.next_hop_mtu = shape.interface_mtu;
    return outcome;
  }
  wire_.push_back(request);
  // The way each packet takes, where a hop balances over two.
  std::vector<const ModelRouter*> way;
  // One draw per balancing hop settles the router for the whole walk, so the answer comes back
  // through the same routers. Cross() takes delay and speed from the hop itself, whichever router
  // was drawn.
  for (const ModelRouter& router : shape.routers) {
    const bool other = !router.other_way.empty() && random_() % 2 == 1;
    way.push_back(other ? &router.other_way.front() : &router);
  }

  EchoOutcome lost = Outcome(EchoOutcomeKind::kTimeout, IP_REQ_TIMED_OUT);
  EngineClock::time_point at = now_;
  // Counts down as routers forward the packet; request keeps the original.
  int ttl = request.ttl;
  // What a router sends back crosses the links before it; a time exceeded
  // or an unreachable quotes at most 576 bytes of error (IPv4), 1280 (IPv6).
  const std::uint32_t error_size = request.destination.IsV4()
                                       ? std::min<std::uint32_t>(size + 28, 576)
                                       : std::min<std::uint32_t>(size + 48, 1280);
  // Brings an error home from router index over links index down to 0. The loop tests before it
  // decrements, since an unsigned counter cannot go below 0. The sender's own loss is skipped,
  // because it applies to packets a router forwards. The error's size, not the probe's, sets the
  // crossing times: a 1500-byte IPv4 probe comes back as 576 bytes.
  auto from_router = [&](std::size_t index, EchoOutcome outcome) {
    for (std::size_t back = index + 1; back-- > 0;) {
      if (back < index && Lost(way[back]->loss_percent))
        return lost;
      at = Cross(back, true, at, error_size);
    }
    // Reached only once the error has passed every router on its way back.
    ++routers_[index].sent;
    outcome.from = way[index]->address;
    outcome.round_trip = std::chrono::duration_cast<microseconds>(at - now_);
    return outcome;
  };
  for (std::size_t i = 0; i < shape.routers.size(); ++i) {
    const ModelRouter& router = *way[i];
    RouterState& state = routers_[i];
    at = Cross(i, false, at, size);
    const EngineClock::time_point arrival = at;
    // A TTL of 1 ends at index 0, a TTL of 3 at index 2. This comes before the MTU check, so a
    // large probe that expires here gets a time exceeded even if the next link is too narrow.
    if (ttl <= 1) {
      if (!router.answers_time_exceeded)
        return lost;
      if (!Allow(state.time_exceeded, router.time_exceeded_limit, arrival)) {
        ++state.suppressed;
        return lost;
      }
      // Placed after the limiter, so the lost error has still used up a token.
      if (router.loses_first_time_exceeded && !state.lost_a_time_exceeded) {
        state.lost_a_time_exceeded = true;
        return lost;
      }
      EchoOutcome outcome = Outcome(EchoOutcomeKind::kTimeExceeded, IP_TTL_EXPIRED_TRANSIT);
      outcome.icmp_type = request.destination.IsV4() ? 11 : 3;
      return from_router(i, outcome);
    }
    --ttl;
    // Draws on the same limiter as time exceeded, so both kinds of error compete for its tokens.
    if (router.unreachable) {
      if (!Allow(state.time_exceeded, router.time_exceeded_limit, arrival)) {
        ++state.suppressed;
        return lost;
      }
      EchoOutcome outcome = Outcome(EchoOutcomeKind::kUnreachable, IP_DEST_HOST_UNREACHABLE);
      outcome.icmp_type = request.destination.IsV4() ? 3 : 1;
      outcome.icmp_code = request.destination.IsV4() ? 1 : 3;
      return from_router(i, outcome);
    }
    // Without don't-fragment a large packet passes on whole; fragments are not modelled.
    if (request.dont_fragment && size > router.mtu_out) {
      if (!router.reports_too_big)
        return lost;
      if (!Allow(state.too_big, router.too_big_limit, arrival)) {
        ++state.suppressed;
        return lost;
      }
      EchoOutcome outcome = Outcome(EchoOutcomeKind::kTooBig, IP_PACKET_TOO_BIG);
      outcome.next_hop_mtu = router.reported_mtu.value_or(router.mtu_out);
      outcome.icmp_type = request.destination.IsV4() ? 3 : 2;
      outcome.icmp_code = request.destination.IsV4() ? 4 : 0;
      return from_router(i, outcome);
    }
    if (Lost(router.loss_percent))
      return lost;
    // Strictly larger: a packet of exactly large_from bytes is spared. This draw comes on top of
    // the one for loss_percent.
    if (size > router.large_from && Lost(router.large_loss_percent))
      return lost;
  }
  // One past the last router is the index of the destination's own link.
  const std::size_t last = shape.routers.size();
  at = Cross(last, false, at, size);
  if (shape.destination_mtu != 0 && size > shape.destination_mtu)
    return lost;
  EchoOutcome reply = Outcome(EchoOutcomeKind::kReply, IP_SUCCESS);
  // The echo reply is as large as the request; a "port unreachable" quotes
  // as much as an error holds, and a reset or SYN-ACK is a bare header.
  std::uint32_t answer_size = size;
  if (!shape.destination_answers)
    return lost;
  if (request.protocol == ProbeProtocol::kIcmp) {
    if (!shape.answers_echoes)
      return lost;
    // Comes before the reply limit, so this loss costs the destination no token.
    if (size == shape.lose_first_echo_of && !lost_first_echo_) {
      lost_first_echo_ = true;
      return lost;
    }
    if (!Allow(replies_, shape.reply_limit, at)) {
      ++replies_suppressed_;
      return lost;
    }
    at += shape.echo_answer_delay;
  } else if (request.protocol == ProbeProtocol::kUdp) {
    // A destination that drops UDP returns before Allow() and uses no token.
    if (!shape.answers_udp || !Allow(unreachables_, shape.unreachable_limit, at))
      return lost;
    reply.answer = ProbeAnswer::kPortUnreachable;
    reply.icmp_type = request.destination.IsV4() ? 3 : 1;
    reply.icmp_code = request.destination.IsV4() ? 3 : 4;
    answer_size = error_size;
  } else {
    // Port 0 stands for the default port, which is then matched against both lists.
    const std::uint16_t port = request.port != 0 ? request.port : kTcpDefaultPort;
    const auto listed = [port](const std::vector<std::uint16_t>& ports) {
      return std::find(ports.begin(), ports.end(), port) != ports.end();
    };
    if (!shape.answers_tcp || (!shape.tcp_ports.empty() && !listed(shape.tcp_ports)) ||
        (shape.drops_syn_data && TcpDataBytes(request.payload_size) > 0))
      return lost;
    reply.answer = listed(shape.tcp_open_ports) ? ProbeAnswer::kSynAck : ProbeAnswer::kReset;
    answer_size =
        static_cast<std::uint32_t>(IpHeaderBytes(request.destination.family) + kTcpHeaderSize);
  }
  // The answer crosses every link again.
  at = Cross(last, true, at, answer_size);
  // Each router may drop the answer before it crosses the link towards this host. Loss by size
  // goes by answer_size, so a large SYN answered with a bare reset is exposed to it only on the
  // way out.
  for (std::size_t back = shape.routers.size(); back-- > 0;) {
    const ModelRouter& router = *way[back];
    if (Lost(router.loss_percent))
      return lost;
    if (answer_size > router.large_from && Lost(router.large_loss_percent))
      return lost;
    at = Cross(back, true, at, answer_size);
  }
  reply.from = shape.reply_from.value_or(request.destination);
  reply.round_trip = std::chrono::duration_cast<microseconds>(at - now_);
  // An error's TTL is not told (as the system engine has it).
  if (request.protocol != ProbeProtocol::kUdp)
    reply.reply_ttl = static_cast<std::uint8_t>(
        std::max<int>(1, shape.reply_ttl - static_cast<int>(shape.routers.size())));
  // Only an echo reply brings the payload back.
  reply.reply_data_size = request.protocol == ProbeProtocol::kIcmp ? request.payload_size : 0;
  return reply;
}

// Runs the other packets on one link and direction up to until and returns when the last of them
// has left. Both bps and load must be above 0, as Cross() ensures.
EngineClock::time_point ModelEngine::OtherTraffic(std::size_t link, bool back,
                                                  EngineClock::time_point until, double bps,
                                                  double load, std::uint32_t bytes) {
  const auto hold = std::chrono::duration_cast<EngineClock::duration>(
      std::chrono::duration<double>(bytes * 8.0 / bps));
  // The mean gap between arrivals is hold / load: 1500 bytes at 10 Mbit/s hold the link for 1.2
  // ms, so a load of 0.5 brings a packet every 2.4 ms on average.
  std::exponential_distribution<double> between(load / std::chrono::duration<double>(hold).count());
  // Started a while before the first probe, so that its queue is as it
  // would be any time; the probes are too few to hold it up.
  auto [other, added] =
      others_.try_emplace({link, back}, Other{until - std::chrono::milliseconds(50), {}});
  Other& o = other->second;
  while (o.next <= until) {
    // A packet starts when it arrives or when the one before it has left, whichever is later: with
    // a hold of 1.2 ms, arrivals at 0 and 0.5 ms leave at 1.2 and 2.4 ms.
    o.free = std::max(o.free, o.next) + hold;
    o.next += std::chrono::duration_cast<EngineClock::duration>(
        std::chrono::duration<double>(between(other_random_)));
  }
  return o.free;
}

EngineClock::time_point ModelEngine::Cross(std::size_t link, bool back, EngineClock::time_point at,
                                           std::uint32_t bytes) {
  const ModelPathShape& shape = Shape();
  const bool last = link >= shape.routers.size();
  const ModelRouter* router = last ? nullptr : &shape.routers[link];
  const microseconds delay = last ? shape.last_delay : router->delay;
  double bps = last ? shape.last_link_bps : router->link_bps;
  // Empty means the way out's speed; a value of 0 means that the way back takes no time to carry a
  // packet.
  const std::optional<double> bps_back = last ? shape.last_link_bps_back : router->link_bps_back;
  if (back && bps_back)
    bps = *bps_back;
  const microseconds jitter = last ? shape.last_jitter : router->jitter;
  const double load = last ? shape.last_cross_load : router->cross_load;
  const std::uint32_t other_bytes = last ? shape.last_cross_bytes : router->cross_bytes;
  const microseconds tick = last ? shape.last_release_tick : router->release_tick;
  std::vector<std::vector<Carried>>& busy = back ? busy_back_ : busy_out_;
  if (busy.size() <= link)
    busy.resize(link + 1);
  EngineClock::time_point done = at;
  // At speed 0 there is no queue, other traffic or tick; only delay and jitter remain.
  if (bps > 0) {
    std::vector<Carried>& carried = busy[link];
    // No later crossing can start before now_, so packets through by then cannot hold one up.
    std::erase_if(carried, [this](const Carried& c) { return c.done < now_; });
    EngineClock::time_point start = at;
    if (load > 0)
      start = std::max(start, OtherTraffic(link, back, at, bps, load, other_bytes));
    for (const Carried& c : carried) {
      // Packets of earlier sends that reach this link later than at do not delay this one.
      if (c.arrival <= at)
        start = std::max(start, c.done);
    }
    const double seconds = bytes * 8.0 / bps;
    if (tick.count() > 0) {
      // The link carries a tick's worth of bytes at each tick of its own
      // clock: a packet waits for the next tick, then as many whole ticks
      // more as its bytes need.
      const double tick_seconds = std::chrono::duration<double>(tick).count();
      // The small subtraction keeps rounding noise from adding a tick to an exact fit. With 1 ms
      // ticks, 2.5 ms of bytes need 3; if first is 0.4, the packet is through after 2.4 ms.
      const double ticks = std::ceil(seconds / tick_seconds - 1e-9);
      const double first = std::uniform_real_distribution<double>(0, 1)(other_random_);
      done = start +
             std::chrono::duration_cast<EngineClock::duration>(
                 std::chrono::duration<double>((first + std::max(0.0, ticks - 1)) * tick_seconds));
    } else {
      done = start + std::chrono::duration_cast<EngineClock::duration>(
                         std::chrono::duration<double>(seconds));
    }
    // Recorded before the delay is added: the link is free for the next packet once the bytes are
    // on it.
    carried.push_back(Carried{at, done});
  }
  done += delay;
  if (jitter.count() > 0) {
    // Mostly little, now and then up to the whole: a queue that is often
    // nearly empty.
    const double share = std::uniform_real_distribution<double>(0, 1)(random_);
    // The cube favours small waits: a share of 0.5 gives an eighth of the jitter.
    done += std::chrono::duration_cast<EngineClock::duration>(jitter * (share * share * share));
  }
  return done;
}

ProbeId ModelEngine::Send(const EchoRequest& request) {
  const ProbeId id = next_id_++;
  EngineClock::time_point due;
  EchoOutcome outcome = Walk(request, due);
  if (outcome.sent) {
    const microseconds timeout = request.timeout;
    // A round trip of exactly the timeout still counts. A later one is replaced by a fresh timeout
    // outcome, though its walk has already taken its place in queues and limiters.
    if (outcome.kind == EchoOutcomeKind::kTimeout || outcome.round_trip > timeout) {
      outcome = Outcome(EchoOutcomeKind::kTimeout, IP_REQ_TIMED_OUT);
      due = now_ + timeout;
    } else {
      due = now_ + outcome.round_trip;
    }
  }
  // Refused probes are filed too, due at once, so their outcome also arrives through Collect().
  pending_.emplace(id, Pending{FinishedProbe{id, request, outcome}, due});
  return id;
}

void ModelEngine::Cancel(ProbeId id) {
  // erase() returns 0 or 1, so an id that is unknown or already collected does not count.
  cancelled_ += pending_.erase(id);
}

std::size_t ModelEngine::Outstanding() const {
  return pending_.size();
}

std::optional<EngineClock::time_point> ModelEngine::NextDeadline() const {
  std::optional<EngineClock::time_point> next;
  for (const auto& [id, pending] : pending_) {
    if (!next || pending.due < *next)
      next = pending.due;
  }
  return next;
}

std::vector<FinishedProbe> ModelEngine::Collect() {
  std::vector<Pending> due;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.due <= now_) {
      due.push_back(std::move(it->second));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  // pending_ runs in order of id, and the stable sort keeps that order for outcomes due at the
  // same moment.
  std::stable_sort(due.begin(), due.end(),
                   [](const Pending& a, const Pending& b) { return a.due < b.due; });
  std::vector<FinishedProbe> finished;
  finished.reserve(due.size());
  for (Pending& pending : due)
    finished.push_back(std::move(pending.probe));
  return finished;
}

void ModelEngine::Wait(std::optional<EngineClock::time_point> until) {
  std::optional<EngineClock::time_point> target = NextDeadline();
  if (until && (!target || *until < *target))
    target = until;
  // The clock never goes back, and with nothing pending and no until it stands still.
  if (target && *target > now_)
    now_ = *target;
}

// The answer is the same for every address and follows the shape in force. An empty name gives
// index 0.
RouteInterface ModelEngine::Route(const IpAddress&) {
  ++route_queries_;
  RouteInterface route;
  route.name = Shape().interface_name;
  route.index = route.name.empty() ? 0 : 2;
  route.mtu = Shape().interface_mtu;
  route.local = Shape().local_route;
  return route;
}

int ModelEngine::ErrorsSent(std::size_t index) const {
  // at() throws on an index beyond the longest shape given so far.
  return routers_.at(index).sent;
}

int ModelEngine::ErrorsSuppressed(std::size_t index) const {
  return routers_.at(index).suppressed;
}

}  // namespace quarnel::testing
