/*
 * One thread walks the target list in rounds and starts each run at its own moment; results come
 * back through Store, on the runner's thread or, after a failed lookup, on this one. mutex_ guards
 * the list, its index, the generation, the quit flag and the count of runs under way. changed_
 * wakes the loop for a new list or the end, and drained_ wakes the destructor.
 */
#include "exporter/TargetSchedule.h"

#include <algorithm>

namespace quarnel::exporter {

// thread_ is declared last, so the other members exist before Loop uses them. The minimum of 1 ms
// keeps an interval of zero from making the loop spin.
TargetSchedule::TargetSchedule(DiagnosisRunner& runner, ExporterHealth& health,
                               std::chrono::milliseconds interval,
                               std::chrono::milliseconds probe_timeout)
    : runner_(runner),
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
  std::vector<Target> next;
  std::map<std::string, std::size_t> index;
  for (const std::string& host : hosts) {
    if (index.contains(host))
      continue;
    const auto old = index_.find(host);
    // Moving the old entry keeps its sample and its running flag, so a reload neither blanks a
    // target nor starts a second run beside one under way.
    next.push_back(old != index_.end() ? std::move(targets_[old->second])
                                       : Target{host, false, false, {}});
    index.emplace(host, next.size() - 1);
  }
  targets_ = std::move(next);
  index_ = std::move(index);
  ++generation_;
  health_.SetTargets(targets_.size());
  changed_.notify_all();
}

std::vector<std::pair<std::string, PathSample>> TargetSchedule::Latest() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, PathSample>> latest;
  latest.reserve(targets_.size());
  for (const Target& target : targets_) {
    if (target.has_sample)
      latest.emplace_back(target.host, target.sample);
  }
  return latest;
}

void TargetSchedule::Store(const std::string& host, const std::optional<PathSample>& sample) {
  const std::lock_guard lock(mutex_);
  // Looked up by name, since the list may have changed during the run and positions with it. A
  // host no longer listed loses its result but is still counted off below.
  const auto found = index_.find(host);
  if (found != index_.end()) {
    Target& target = targets_[found->second];
    target.running = false;
    // A run that never began keeps the last result: nothing new is known.
    if (sample) {
      target.has_sample = true;
      target.sample = *sample;
    }
  }
  --in_flight_;
  // Notified under the lock, so the destructor cannot destroy drained_ while it is in use here.
  drained_.notify_all();
}

void TargetSchedule::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // One round: target k starts at k/n of the interval.
    const std::uint64_t generation = generation_;
    const auto round_start = std::chrono::steady_clock::now();
    const std::size_t count = targets_.size();
    std::size_t next = 0;
    while (!quit_ && generation == generation_) {
      // Four targets and 60 s give starts at 0, 15, 30 and 45 s, and the round ends at 60 s. An
      // empty list takes the second branch and never divides by zero.
      const auto turn = next < count ? round_start + interval_ * static_cast<std::int64_t>(next) /
                                                         static_cast<std::int64_t>(count)
                                     : round_start + interval_;
      if (changed_.wait_until(lock, turn, [&] { return quit_ || generation != generation_; }))
        break;
      if (next >= count)
        break;  // the round is over: the next one starts now
      Target& target = targets_[next++];
      if (target.running) {
        health_.CountSkippedRun();
        continue;
      }
      target.running = true;
      ++in_flight_;
      // Copied because SetTargets may replace the list once the lock is released, which leaves
      // `target` dangling.
      const std::string host = target.host;
      // ProbeTarget blocks for the lookup and may call Store on this thread, which would deadlock
      // if the mutex were still held.
      lock.unlock();
      // Each run may last until the target's next turn.
      ProbeTarget(runner_, health_, host, {interval_, probe_timeout_},
                  [this, host](const std::optional<PathSample>& sample) { Store(host, sample); });
      lock.lock();
    }
    if (quit_)
      return;
  }
}

}  // namespace quarnel::exporter
