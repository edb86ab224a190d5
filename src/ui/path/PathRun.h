// A path diagnosis run from Qt's event loop, and the link speeds after its
// verdict where they are asked for: the engine's descriptors are watched with
// socket notifiers and the next deadline with a timer, so the thread never
// blocks on a probe and no handler ever runs the event loop.
#pragma once

#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

#include "path/LinkSpeed.h"
#include "path/PathDiagnosis.h"

class QSocketNotifier;

namespace quarnel {

class PathRun : public QObject {
  Q_OBJECT

 public:
  // With `speeds`, the link speeds are measured once the diagnosis has its
  // verdict (not after Stop), up to its path MTU.
  PathRun(EchoEngine& engine, path::DiagnosisRequest request, bool speeds = false,
          QObject* parent = nullptr);
  // Cancels what is still outstanding.
  ~PathRun() override;

  // Sends the first probes; what follows comes from the event loop.
  void Start();
  // Ends the run now, the diagnosis or the speeds after it: outstanding
  // probes are cancelled and Ended() is emitted (once), unless the run has
  // ended already.
  void Stop();

  bool Running() const { return started_ && !ended_; }

  // What an event would have brought, taken now: for the time in which the
  // thread is held in a blocking wait on the same engine and no event is
  // processed. True when the report changed.
  bool StepNow();
  // The runs that exist now.
  static const std::vector<PathRun*>& Live();
  const path::PathReport& Report() const { return diagnosis_.Report(); }
  // The link speeds, once they have started; none without them.
  const path::LinkSpeedReport* Speeds() const { return speeds_ ? &speeds_->Report() : nullptr; }

 signals:
  // The report grew or changed.
  void ReportChanged();
  // The run is over, by its verdict or by Stop().
  void Ended();

 private:
  // Takes what the engine has, feeds it to the diagnosis and waits again.
  void Step();
  bool Advance();
  // Watches what the engine and the diagnosis wait for next.
  void Arm();
  // Once the diagnosis has ended: starts the speeds if they are wanted, and
  // says whether anything is still running.
  bool GoOn();
  bool StepsFinished() const;
  void WatchDescriptors(const std::vector<int>& descriptors);
  void Disarm();
  void End();

  EchoEngine& engine_;
  path::PathDiagnosis diagnosis_;
  bool want_speeds_;
  std::unique_ptr<path::LinkSpeedMeasurement> speeds_;
  QTimer wake_;
  std::vector<int> watched_;
  std::vector<QSocketNotifier*> notifiers_;  // children of this object
  bool started_ = false;
  bool ended_ = false;
};

}  // namespace quarnel
