#include "path/HopFinder.h"

#include <algorithm>

namespace quarnel::path {
namespace {

// The distance of a host from the TTL its reply arrived with, assuming the
// common initial values.
std::uint8_t DistanceFromReplyTtl(std::uint8_t reply_ttl) {
  int initial = 255;
  if (reply_ttl <= 64)
    initial = 64;
  else if (reply_ttl <= 128)
    initial = 128;
  // The destination counts as a hop: a reply TTL of 57 gives 64 - 57 + 1 = 8.
  return static_cast<std::uint8_t>(std::clamp(initial - reply_ttl + 1, 1, 255));
}

}  // namespace

void HopFinder::Observe(const ProbeRecord& record, const EchoOutcome& outcome) {
  if (outcome.kind == EchoOutcomeKind::kTimeExceeded && outcome.from && record.ttl != 0 &&
      record.ttl < 64) {
    address_[record.ttl] = *outcome.from;
    Place(*outcome.from, record.ttl);
    Extend(record.ttl);
  }
  if (outcome.kind == EchoOutcomeKind::kTooBig && record.purpose == ProbePurpose::kHop &&
      !address_.count(record.ttl)) {
    refused_.insert(record.ttl);
    if (record.packet_size > small_)
      Resize(small_);
  }
  if (outcome.kind == EchoOutcomeKind::kReply) {
    if (record.ttl < kFullTtl)
      destination_distance_ = std::min<int>(destination_distance_, record.ttl);
    else if (outcome.reply_ttl != 0 && estimated_distance_ == 0)
      estimated_distance_ = DistanceFromReplyTtl(outcome.reply_ttl);
  }
}

int HopFinder::Distance() const {
  if (destination_distance_ < 256)
    return destination_distance_;
  // A router that answered a TTL shows the destination farther than that.
  const int guess = estimated_distance_ != 0 ? estimated_distance_ : kUnknownDistance;
  return std::max(guess, LastRouterTtl() + 1);
}

void HopFinder::Queue(int ttl) {
  // Starting past swept_to_ keeps repeated sweeps from queuing a TTL twice: after 3, asking for 5
  // adds 4 and 5.
  for (int next = swept_to_ + 1; next <= ttl; ++next)
    queue_.push_back(static_cast<std::uint8_t>(next));
  swept_to_ = std::max(swept_to_, ttl);
}

void HopFinder::Drain(Step& step) {
  while (!queue_.empty() && Outstanding() < Window()) {
    const std::uint8_t ttl = queue_.front();
    queue_.erase(queue_.begin());
    if (ttl >= destination_distance_)
      continue;
    step.Probe(ProbePurpose::kHop, small_, ttl, false);
    ++outstanding_[ttl];
  }
}

std::size_t HopFinder::Outstanding() const {
  std::size_t out = 0;
  for (const auto& [ttl, count] : outstanding_)
    out += static_cast<std::size_t>(count);
  return out;
}

void HopFinder::OnOwnProbe(std::uint8_t ttl) {
  if (auto it = outstanding_.find(ttl); it != outstanding_.end() && --it->second <= 0)
    outstanding_.erase(it);
}

bool HopFinder::Settled() const {
  const int distance = Reach();
  for (const auto& [ttl, count] : outstanding_) {
    if (ttl >= distance) {
      // Past a distance that the reply's TTL told, the TTLs that the first
      // sweep grew by are not waited for, as none would be past one
      // measured: they were sent before the distance was known at all.
      const bool grown = estimated_distance_ != 0 && ttl > first_sweep_from_;
      if (!DistanceMeasured() && !grown)
        return false;
    } else if (!address_.count(ttl)) {
      return false;
    }
  }
  return true;
}

Step HopFinder::Sweep(int ttl) {
  Step step;
  Queue(ttl);
  Drain(step);
  return step;
}

Step HopFinder::FirstSweep(int ttl) {
  first_sweep_to_ = std::min<int>(ttl, max_ttl_);
  first_sweep_from_ = first_sweep_to_;
  return Sweep(first_sweep_to_);
}

Step HopFinder::Release() {
  Step step;
  Drain(step);
  return step;
}

void HopFinder::Resize(std::uint32_t small) {
  small_ = small;
  for (std::uint8_t ttl : refused_) {
    if (!address_.count(ttl))
      queue_.push_back(ttl);
  }
  refused_.clear();
}

// A router that answers in the last third of the first sweep shows a path
// about as long as the sweep or longer. Waiting for the destination's reply
// to tell how long would cost the farther routers a round trip of their
// own: the sweep reaches kEarlySweep TTLs farther at once instead, and again
// while routers keep answering in its last third. A router's answer is the
// earliest sign of a long path (the destination's reply comes a round trip
// after the start, and a farther router's answer later than a nearer
// one's), so the farther routers are asked once a third of the round trip
// has passed and answer within about one and a third. A path that ends
// well inside the sweep (most do) never reaches that far and costs no
// probe more.
void HopFinder::Extend(std::uint8_t ttl) {
  if (first_sweep_to_ == 0 || DistanceMeasured() || first_sweep_to_ >= max_ttl_ ||
      3 * ttl <= 2 * first_sweep_to_)
    return;
  first_sweep_to_ = std::min<int>(first_sweep_to_ + kEarlySweep, max_ttl_);
  Queue(first_sweep_to_);
}

// At most kHopWindow probes out at once, or as many as the first sweep
// reaches once it has grown: its new TTLs go out together.
std::size_t HopFinder::Window() const {
  return std::max<std::size_t>(kHopWindow, static_cast<std::size_t>(first_sweep_to_));
}

Step HopFinder::Complete(bool reporter_unseen, const std::set<std::uint8_t>& overdue) {
  const int distance = Reach();
  Step step = Sweep(distance - 1);
  for (std::uint8_t ttl : overdue) {
    if (ttl < distance && !address_.count(ttl) && asked_again_[ttl] < kHopRetries) {
      ++asked_again_[ttl];
      queue_.push_back(ttl);
    }
  }
  Drain(step);
  // A look again for reporters waits for its answers before the next.
  if (!Settled() || !queue_.empty() || (reporter_unseen && retries_ > 0 && Outstanding() > 0))
    return step;
  // Reporters not seen on the way: look again, where the sweep drew nothing
  // and where it did (a hop that balances packets over two routers named
  // one of them).
  if (reporter_unseen && retries_ < kHopRetries) {
    ++retries_;
    for (int ttl = 1; ttl < distance; ++ttl)
      queue_.push_back(static_cast<std::uint8_t>(ttl));
    if (!DistanceMeasured() && distance < max_ttl_) {
      // The reply's TTL may have told the distance short: look further.
      for (int ttl = distance; ttl < std::min<int>(distance + 4, max_ttl_ + 1); ++ttl)
        queue_.push_back(static_cast<std::uint8_t>(ttl));
    }
    Drain(step);
    return step;
  }
  step.done = true;
  return step;
}

void HopFinder::Place(const IpAddress& address, std::uint8_t ttl) {
  const std::pair<std::uint8_t, IpAddress> entry{ttl, address};
  if (std::find(seen_.begin(), seen_.end(), entry) == seen_.end())
    seen_.push_back(entry);
}

std::uint8_t HopFinder::TtlOf(const IpAddress& address) const {
  std::uint8_t nearest = 0;
  for (const auto& [ttl, known] : seen_) {
    if (known == address && (nearest == 0 || ttl < nearest))
      nearest = ttl;
  }
  return nearest;
}

}  // namespace quarnel::path
