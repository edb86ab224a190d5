/*
 * One thread does all the probing: it takes submissions, starts those the cap leaves room for,
 * sleeps until a descriptor or a timer calls, and steps the pool with the finished probes. Other
 * threads reach it only through submitted_ and quit_, both under mutex_, and then write to the
 * eventfd to end its sleep. The pool and the waiting submissions are locals of the loop and need
 * no lock. Callbacks run with the mutex released.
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

namespace {

constexpr std::chrono::milliseconds kSweepEvery{50};

void AnswerNeverStarted(DiagnosisRunner::Done& done, path::DiagnosisRequest request) {
  const path::PathReport report = NeverStarted(std::move(request));
  // RunReports only refers to the report, so the report must stay alive until done() returns.
  RunReports reports{report};
  reports.starved = true;
  done(reports);
}

}  // namespace

DiagnosisRunner::DiagnosisRunner(RateCappedEngine& engine,
                                 std::optional<std::chrono::milliseconds> link_speed_time,
                                 std::function<void()> watch)
    : engine_(engine),
      link_speed_time_(link_speed_time),
      watch_(std::move(watch)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wake_)
    throw std::system_error(errno, std::generic_category(), "eventfd");
  // Started last: the loop uses the eventfd at once, and a constructor that throws above leaves no
  // thread to join.
  thread_ = std::thread([this] { Loop(); });
}

DiagnosisRunner::~DiagnosisRunner() {
  {
    // Set before the wake-up below. The other way round, the loop could wake, still read false and
    // go back to sleep, and join() would hang.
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
  const std::uint64_t one = 1;
  // The result can be ignored: a full eventfd counter refuses the write, but is then readable
  // already and wakes the loop anyway.
  [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

void DiagnosisRunner::WaitForWork(std::optional<EngineClock::time_point> until) {
  // The eventfd stays first, because the check after poll() looks at watched[0].
  std::vector<pollfd> watched{{wake_.get(), POLLIN, 0}};
  for (const int fd : engine_.Descriptors())
    watched.push_back({fd, POLLIN, 0});
  int timeout_ms = -1;
  if (until) {
    // Rounded up: with 0.4 ms left, rounding down would give 0 and the loop would spin until the
    // time came. A time already past is clamped to 0, and one beyond 60000 ms only makes the loop
    // go round once more.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - engine_.Now());
    timeout_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60000));
  }
  ::poll(watched.data(), watched.size(), timeout_ms);
  if (watched[0].revents & POLLIN) {
    // One read sets the counter back to zero, however many writes it gathered. Left unread, it
    // would make every later poll() return at once.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(wake_.get(), &count, sizeof count);
  }
}

void DiagnosisRunner::Loop() {
  DiagnosisPool pool(engine_, link_speed_time_);
  std::deque<Submission> waiting;  // taken, not started yet
  EngineClock::time_point next_sweep{};
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      if (quit_)
        break;
      std::move(submitted_.begin(), submitted_.end(), std::back_inserter(waiting));
      submitted_.clear();
    }
    // Queued() is asked again after each start, since the run just started may itself have filled
    // the cap.
    while (!waiting.empty() && engine_.Queued() == 0) {
      Submission next = std::move(waiting.front());
      waiting.pop_front();
      if (engine_.Now() >= next.deadline) {
        // Its time ran out in the queue: starting it would only spend probes.
        AnswerNeverStarted(next.done, std::move(next.request));
        continue;
      }
      pool.Start(std::move(next.request), next.deadline, std::move(next.done));
    }
    // Those whose time runs out while they wait are answered then, not when
    // their turn would have come: a scrape is waiting for its answer. A
    // look every so often is enough, and costs nothing with a long queue.
    std::optional<EngineClock::time_point> until = pool.NextWake();
    if (!waiting.empty()) {
      const EngineClock::time_point now = engine_.Now();
      if (now >= next_sweep) {
        // A sweep at 1000 ms sets the next for 1050: a pass at 1010 skips it, and `until` is held
        // to 1050 so that the thread wakes for it.
        next_sweep = now + kSweepEvery;
        std::erase_if(waiting, [&](Submission& submission) {
          if (now < submission.deadline)
            return false;
          AnswerNeverStarted(submission.done, std::move(submission.request));
          return true;
        });
      }
      until = until ? std::min(*until, next_sweep) : next_sweep;
    }
    if (const auto engine = engine_.NextDeadline())
      until = until ? std::min(*until, *engine) : *engine;
    WaitForWork(until);
    pool.Step(engine_.Collect());
    if (watch_)
      watch_();
  }
  // The pool stops what still runs as it goes, and submissions never taken
  // are answered as stopped before they began.
  std::vector<Submission> left(std::make_move_iterator(waiting.begin()),
                               std::make_move_iterator(waiting.end()));
  {
    // Takes what was submitted after the loop last looked. The answers are given after the lock is
    // released, and before the pool, destroyed as Loop() returns, stops its runs.
    const std::lock_guard lock(mutex_);
    std::move(submitted_.begin(), submitted_.end(), std::back_inserter(left));
    submitted_.clear();
  }
  for (Submission& submission : left)
    AnswerNeverStarted(submission.done, std::move(submission.request));
}

}  // namespace quarnel::exporter
