#include "ui/path/PathRun.h"

#include <QSocketNotifier>
#include <algorithm>
#include <chrono>
#include <limits>

namespace quarnel {

namespace {

std::vector<PathRun*>& Runs() {
  static std::vector<PathRun*> runs;
  return runs;
}

}  // namespace

PathRun::PathRun(EchoEngine& engine, path::DiagnosisRequest request, bool speeds, QObject* parent)
    : QObject(parent),
      engine_(engine),
      diagnosis_(engine, std::move(request)),
      want_speeds_(speeds) {
  wake_.setSingleShot(true);
  wake_.setTimerType(Qt::PreciseTimer);
  connect(&wake_, &QTimer::timeout, this, &PathRun::Step);
  Runs().push_back(this);
}

PathRun::~PathRun() {
  std::erase(Runs(), this);
}

const std::vector<PathRun*>& PathRun::Live() {
  return Runs();
}

bool PathRun::StepNow() {
  return Advance();
}

void PathRun::Start() {
  if (started_)
    return;
  started_ = true;
  diagnosis_.Start();
  emit ReportChanged();
  if (diagnosis_.Finished() && !GoOn()) {
    End();
    return;
  }
  Arm();
}

void PathRun::Stop() {
  if (!started_ || ended_)
    return;
  if (speeds_)
    speeds_->Stop();
  else
    diagnosis_.Stop();
  emit ReportChanged();
  End();
}

void PathRun::Step() {
  Advance();
}

bool PathRun::Advance() {
  if (!Running())
    return false;
  // Each part takes its own probes from what the engine finished; the
  // diagnosis's last ones may still come after the speeds have started.
  const std::vector<FinishedProbe> finished = engine_.Collect();
  const bool diagnosing = !diagnosis_.Finished();
  bool changed = diagnosing ? diagnosis_.Advance(finished) : speeds_->Advance(finished);
  if (diagnosing && diagnosis_.Finished()) {
    changed = true;
    if (!GoOn()) {
      emit ReportChanged();
      End();
      return true;
    }
  }
  if (StepsFinished()) {
    emit ReportChanged();
    End();
    return true;
  }
  Arm();
  if (changed)
    emit ReportChanged();
  return changed;
}

bool PathRun::GoOn() {
  const path::PathReport& report = diagnosis_.Report();
  if (!want_speeds_ || report.verdict.kind == path::VerdictKind::kStopped)
    return false;
  // As the command line does: without a path MTU there is nothing to
  // measure up to, and the speeds' report says so.
  path::LinkSpeedRequest request;
  if (const auto asked = path::LinkSpeedRequestFor(report))
    request = *asked;
  else
    request.destination = report.request.address;
  speeds_ = std::make_unique<path::LinkSpeedMeasurement>(engine_, std::move(request));
  speeds_->Start();
  return !speeds_->Finished();
}

bool PathRun::StepsFinished() const {
  return diagnosis_.Finished() && (!speeds_ || speeds_->Finished());
}

void PathRun::Arm() {
  WatchDescriptors(engine_.Descriptors());
  std::optional<EngineClock::time_point> wake = engine_.NextDeadline();
  const auto own = speeds_ ? speeds_->NextWake() : diagnosis_.NextWake();
  if (own && (!wake || *own < *wake))
    wake = own;
  if (!wake) {
    // Only the descriptors can bring what comes next.
    wake_.stop();
    return;
  }
  // Rounded up: a timer that fires a moment early finds nothing due and
  // would only be armed again.
  const auto delay = std::chrono::ceil<std::chrono::milliseconds>(*wake - engine_.Now());
  const auto clamped =
      std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, std::numeric_limits<int>::max());
  wake_.start(static_cast<int>(clamped));
}

void PathRun::WatchDescriptors(const std::vector<int>& descriptors) {
  if (descriptors == watched_)
    return;
  // A notifier may be the one whose signal is being handled: it goes once
  // control is back in the event loop.
  for (QSocketNotifier* notifier : notifiers_) {
    notifier->setEnabled(false);
    notifier->deleteLater();
  }
  notifiers_.clear();
  watched_ = descriptors;
  // A read notifier also fires on POLLERR, which is how an ICMP error
  // waiting in a socket's error queue shows.
  for (const int descriptor : watched_) {
    auto* notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &PathRun::Step);
    notifiers_.push_back(notifier);
  }
}

void PathRun::Disarm() {
  wake_.stop();
  WatchDescriptors({});
}

void PathRun::End() {
  ended_ = true;
  Disarm();
  emit Ended();
}

}  // namespace quarnel
