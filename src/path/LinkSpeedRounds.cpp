#include "path/LinkSpeedRounds.h"

#include <algorithm>

#include "path/LinkSpeedFit.h"

namespace quarnel::path {
namespace {

using std::chrono::microseconds;

// Probes in flight at once, and the least time between two sends: kind to
// routers that limit their errors, and far from any link's queue.
constexpr std::size_t kMostInFlight = 16;
constexpr microseconds kLeastGap{1000};
// However slow the estimate, a probe a fifth of a second.
constexpr microseconds kLongestGap{200000};
// How much longer than the slowest link's share the gap is.
constexpr double kGapMargin = 1.5;

}  // namespace

LinkSpeedRounds::LinkSpeedRounds(AddressFamily family, std::vector<std::uint32_t> sizes,
                                 std::vector<std::uint8_t> ttls, std::uint8_t destination_ttl)
    : family_(family),
      sizes_(std::move(sizes)),
      live_(std::move(ttls)),
      destination_ttl_(destination_ttl) {}

void LinkSpeedRounds::SetPace(double seconds_per_byte, bool known) {
  per_byte_ = seconds_per_byte;
  pace_known_ = pace_known_ || known;
}

void LinkSpeedRounds::Refill() {
  ++round_;
  std::vector<Cell> cells;
  for (std::uint8_t ttl : live_) {
    for (std::uint32_t size : sizes_)
      cells.push_back(Cell{ttl, size, round_});
  }
  std::shuffle(cells.begin(), cells.end(), random_);
  // The destination's sizes first, the first time: they set the pace.
  if (round_ == 1) {
    std::stable_partition(cells.begin(), cells.end(),
                          [this](const Cell& cell) { return cell.ttl == destination_ttl_; });
  }
  queue_.insert(queue_.end(), cells.begin(), cells.end());
  unfinished_[round_] = cells.size();
}

// The time that the previous probe and its answer hold the slowest link:
// the next probe goes no sooner, so that it finds every queue empty.
microseconds LinkSpeedRounds::Gap(const Cell& sent) const {
  const double bytes = CrossingBytes(family_, sent.size, sent.ttl == destination_ttl_);
  const auto share = microseconds(static_cast<long long>(kGapMargin * per_byte_ * bytes * 1e6));
  return std::clamp(share, kLeastGap, kLongestGap);
}

Step LinkSpeedRounds::Plan(TimePoint now) {
  Step step;
  planned_.clear();
  // One probe at a time until the destination's round trips tell how long
  // the links take per byte: the slowest takes no longer than all of them.
  const std::size_t limit = pace_known_ ? kMostInFlight : 1;
  while (round_of_.size() + planned_.size() < limit && now >= next_send_) {
    if (queue_.empty()) {
      if (live_.empty())
        break;
      Refill();
    }
    const Cell cell = queue_.front();
    queue_.pop_front();
    step.Probe(ProbePurpose::kLinkSpeed, cell.size, cell.ttl, false);
    planned_.push_back(cell);
    next_send_ = now + Gap(cell);
  }
  step.done = live_.empty() && queue_.empty() && round_of_.empty();
  if (!step.done && round_of_.size() + planned_.size() < limit)
    step.WakeAt(std::max(now, next_send_));
  return step;
}

void LinkSpeedRounds::Sent(std::size_t index) {
  if (planned_.empty())
    return;
  const Cell cell = planned_.front();
  planned_.erase(planned_.begin());
  round_of_[index] = cell.round;
  ++attempts_[cell.ttl];
}

void LinkSpeedRounds::Finished(std::size_t index, std::uint8_t ttl, bool answered) {
  const auto out = round_of_.find(index);
  if (out == round_of_.end())
    return;
  const std::size_t round = out->second;
  round_of_.erase(out);
  if (answered)
    ++answers_[ttl];
  if (round != 0 && unfinished_[round] > 0)
    --unfinished_[round];
  CountComplete();
}

void LinkSpeedRounds::Prefer(const std::vector<ProbeWant>& cells) {
  for (auto it = cells.rbegin(); it != cells.rend(); ++it) {
    if (std::find(live_.begin(), live_.end(), it->ttl) != live_.end())
      queue_.push_front(Cell{it->ttl, it->packet_size, 0});
  }
}

void LinkSpeedRounds::CountComplete() {
  while (complete_ < round_ && unfinished_[complete_ + 1] == 0) {
    ++complete_;
    // A hop that answered none of this many probes is taken as silent.
    const std::size_t silent_after = 2 * sizes_.size();
    std::vector<std::uint8_t> silent;
    for (std::uint8_t ttl : live_) {
      if (answers_[ttl] == 0 && attempts_[ttl] >= silent_after)
        silent.push_back(ttl);
    }
    for (std::uint8_t ttl : silent) {
      std::erase(live_, ttl);
      std::erase_if(queue_, [&](const Cell& cell) {
        if (cell.ttl != ttl)
          return false;
        if (cell.round != 0 && unfinished_[cell.round] > 0)
          --unfinished_[cell.round];
        return true;
      });
    }
  }
}

}  // namespace quarnel::path
