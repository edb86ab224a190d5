/*
 * Moves diagnoses from the threads that ask for them onto one that runs them. Submit queues a
 * request under the mutex and writes to an eventfd; Loop takes the queue over, starts requests in
 * the pool, then sleeps until a socket, a deadline or that eventfd wakes it. The mutex guards
 * submitted_ and quit_; the pool and the waiting requests are locals of Loop and need no lock.
 */
#include "exporter/DiagnosisRunner.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <system_error>

namespace quarnel::exporter {

path::PathReport NeverStarted(path::DiagnosisRequest request) {
  path::PathReport report;
  report.request = std::move(request);
  report.verdict.kind = path::VerdictKind::kStopped;
  return report;
}

// Judges by the report alone, so a run stopped before it recorded a probe counts as well.
bool WasNeverStarted(const path::PathReport& report) {
  return report.verdict.kind == path::VerdictKind::kStopped && report.probes.empty();
}

DiagnosisRunner::DiagnosisRunner(EchoEngine& engine, std::function<std::size_t()> backlog,
                                 std::optional<std::chrono::milliseconds> link_speed_time)
    : engine_(engine),
      backlog_(std::move(backlog)),
      link_speed_time_(link_speed_time),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wake_)
    throw std::system_error(errno, std::generic_category(), "eventfd");
  // Comes after the eventfd check: Loop polls wake_, and a throw with the thread already running
  // would end the program.
  thread_ = std::thread([this] { Loop(); });
}

DiagnosisRunner::~DiagnosisRunner() {
  {
    const std::lock_guard lock(mutex_);
    quit_ = true;
  }
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
  thread_.join();
}

void DiagnosisRunner::Submit(path::DiagnosisRequest request, EngineClock::time_point deadline,
                             Done done) {
  {
    const std::lock_guard lock(mutex_);
    submitted_.push_back({std::move(request), deadline, std::move(done)});
  }
  // Written after the push, so the woken thread finds the request. Writes add up until the eventfd
  // is read, so several submissions may share one wake-up.
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

void DiagnosisRunner::WaitForWork(std::optional<EngineClock::time_point> until) {
  std::vector<pollfd> watched{{wake_.get(), POLLIN, 0}};
  for (const int fd : engine_.Descriptors())
    watched.push_back({fd, POLLIN, 0});
  int timeout_ms = -1;
  if (until) {
    // Rounded up, since 0.4 ms cut to 0 would make poll spin until the deadline. A deadline
    // already past is clamped to 0, and one 90 s away waits 60 s, after which Loop comes round
    // again.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - engine_.Now());
    timeout_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60000));
  }
  ::poll(watched.data(), watched.size(), timeout_ms);
  if (watched[0].revents & POLLIN) {
    // Reading sets the eventfd back to 0; left unread, it would make later polls return at once.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(wake_.get(), &count, sizeof count);
  }
}

void DiagnosisRunner::Loop() {
  DiagnosisPool pool(engine_, link_speed_time_);
  std::deque<Submission> waiting;  // taken, not started yet
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      if (quit_)
        break;
      std::move(submitted_.begin(), submitted_.end(), std::back_inserter(waiting));
      submitted_.clear();
    }
    // The backlog is asked again before each start, since the run just started may have filled it.
    while (!waiting.empty() && (!backlog_ || backlog_() == 0)) {
      Submission next = std::move(waiting.front());
      waiting.pop_front();
      if (engine_.Now() >= next.deadline) {
        // Its time ran out in the queue: starting it would only spend probes.
        next.done({NeverStarted(std::move(next.request))});
        continue;
      }
      pool.Start(std::move(next.request), next.deadline, std::move(next.done));
    }

    std::optional<EngineClock::time_point> until = pool.NextWake();
    if (const auto engine = engine_.NextDeadline())
      until = until ? std::min(*until, *engine) : *engine;
    WaitForWork(until);
    pool.Step(engine_.Collect());
  }
  // The pool stops what still runs as it goes, and submissions never taken
  // are answered as stopped before they began.
  std::vector<Submission> left(std::make_move_iterator(waiting.begin()),
                               std::make_move_iterator(waiting.end()));
  {
    const std::lock_guard lock(mutex_);
    std::move(submitted_.begin(), submitted_.end(), std::back_inserter(left));
    submitted_.clear();
  }
  for (Submission& submission : left)
    submission.done({NeverStarted(std::move(submission.request))});
}

}  // namespace quarnel::exporter
