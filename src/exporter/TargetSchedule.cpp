#include "exporter/TargetSchedule.h"

#include <algorithm>

namespace quarnel::exporter {

TargetSchedule::TargetSchedule(DiagnosisRunner& runner, NameResolver& resolver,
                               ExporterHealth& health, std::chrono::milliseconds interval,
                               std::chrono::milliseconds probe_timeout)
    : runner_(runner),
      resolver_(resolver),
      health_(health),
      interval_(std::max(interval, std::chrono::milliseconds(1))),
      probe_timeout_(probe_timeout),
      thread_([this] { Loop(); }) {}

TargetSchedule::~TargetSchedule() {
  Stop();
  std::unique_lock lock(mutex_);
  drained_.wait(lock, [this] { return in_flight_ == 0; });
}

void TargetSchedule::Stop() {
  {
    // Released before the join: Loop needs the mutex to see quit_ and leave.
    const std::lock_guard lock(mutex_);
    quit_ = true;
    changed_.notify_all();
  }
  // Makes a second call harmless, such as the destructor's after an explicit Stop.
  if (thread_.joinable())
    thread_.join();
}

void TargetSchedule::SetTargets(const std::vector<std::string>& hosts) {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> order;
  std::unordered_map<std::string, Target> targets;
  std::vector<std::string> fresh;
  for (const std::string& host : hosts) {
    if (targets.contains(host))
      continue;
    order.push_back(host);
    const auto old = targets_.find(host);
    if (old != targets_.end()) {
      targets.emplace(host, std::move(old->second));
    } else {
      targets.emplace(host, Target{host, std::nullopt, {}, false, {}});
      fresh.push_back(host);
    }
  }
  // New targets: spread over the next interval, in the list's order. (The
  // first list is all new: its targets take the interval in turn.)
  const Clock::time_point now = Clock::now();
  for (std::size_t k = 0; k < fresh.size(); ++k)
    targets.at(fresh[k]).turn =
        now + interval_ * static_cast<std::int64_t>(k) / static_cast<std::int64_t>(fresh.size());
  order_ = std::move(order);
  targets_ = std::move(targets);
  RebuildTurns();
  health_.SetTargets(order_.size());
  changed_.notify_all();
}

void TargetSchedule::RebuildTurns() {
  std::vector<Turn> turns;
  turns.reserve(targets_.size());
  for (const auto& [host, target] : targets_)
    turns.push_back({target.turn, host});
  turns_ = decltype(turns_)(std::greater<>(), std::move(turns));
}

std::vector<LatestSample> TargetSchedule::Latest() const {
  const std::lock_guard lock(mutex_);
  std::vector<LatestSample> latest;
  latest.reserve(order_.size());
  for (const std::string& host : order_) {
    const Target& target = targets_.at(host);
    if (target.sample)
      latest.push_back({host, *target.sample, target.ended});
  }
  return latest;
}

std::uint64_t TargetSchedule::Turns() const {
  const std::lock_guard lock(mutex_);
  return turns_given_;
}

void TargetSchedule::Store(const std::string& host, const std::optional<PathSample>& sample) {
  const std::lock_guard lock(mutex_);
  const auto found = targets_.find(host);
  if (found != targets_.end()) {
    Target& target = found->second;
    target.running = false;
    // A run that measured nothing keeps the last sample: nothing new is known.
    if (sample) {
      target.sample = *sample;
      target.ended = std::chrono::system_clock::now();
    }
  }
  --in_flight_;
  drained_.notify_all();
}

void TargetSchedule::Loop() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (turns_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const Turn next = turns_.top();
    if (changed_.wait_until(lock, next.at, [&] {
          return quit_ || turns_.empty() || turns_.top().at != next.at ||
                 turns_.top().host != next.host;
        }))
      continue;  // a new list, or the end
    turns_.pop();
    const auto found = targets_.find(next.host);
    if (found == targets_.end() || found->second.turn != next.at)
      continue;
    Target& target = found->second;
    // The next turn, an interval on; one that fell behind (the machine
    // slept) starts from now instead of catching up with a burst.
    target.turn += interval_;
    const Clock::time_point now = Clock::now();
    if (target.turn <= now)
      target.turn = now + interval_;
    turns_.push({target.turn, target.host});
    ++turns_given_;
    if (target.running) {
      health_.CountSkippedRun(SkipReason::kBusy);
      continue;
    }
    target.running = true;
    ++in_flight_;
    const std::string host = target.host;
    lock.unlock();
    // Each run may last until the target's next turn.
    ProbeTarget(runner_, resolver_, health_, host, {interval_, probe_timeout_, true},
                [this, host](const ProbeEnd& end) {
                  // A starved run keeps the last sample: nothing new is known.
                  Store(host, end.starved ? std::nullopt : end.sample);
                });
    lock.lock();
  }
}

}  // namespace quarnel::exporter
