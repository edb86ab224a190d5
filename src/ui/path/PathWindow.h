// The path window: the diagnosis of the path to a host, drawn as it runs.
// A host box and Start (Stop while it runs), the picture of the path, the
// verdict with its advice, the link speeds after it where they are ticked,
// the probes as they return, and the report to copy or save. It runs from the event loop and never
// blocks it; the layout lives in PathWindow.ui.
#pragma once

#include <QFutureWatcher>
#include <QWidget>
#include <memory>
#include <optional>

#include "path/LinkSpeedReport.h"
#include "path/PathReport.h"

namespace Ui {
class PathWindow;
}

namespace quarnel {

class EchoEngine;
class PathRun;

class PathWindow : public QWidget {
  Q_OBJECT

 public:
  // `hosts` are the host box's presets, the first one shown.
  PathWindow(EchoEngine& engine, const QStringList& hosts, QWidget* parent = nullptr);
  // Stops a run that is still going.
  ~PathWindow() override;

  // Whether a host is being looked up or diagnosed.
  bool Running() const;
  // The last run's report, also while it runs; none before the first run
  // and after a host that could not be found.
  const path::PathReport* Report() const;
  // The last run's link speeds, also while they run; none where they were
  // not asked for or have not started.
  const path::LinkSpeedReport* Speeds() const;

  // Writes the report's JSON to `file`, with the link speeds where there
  // are some. On failure says why in `error`.
  bool SaveReportTo(const QString& file, QString* error) const;

  // Puts `host` in the host box, unless a run is going.
  void ProposeHost(const QString& host);

  // The commands that use the path MTU, one a line, as Copy commands copies
  // them; empty where there are none.
  QString CommandsText() const;

  // The smallest the window may be made, its own frame not included.
  static constexpr QSize kSmallest{420, 400};

 public slots:
  // Start, or Stop while running.
  void StartOrStop();
  // The report's text, as the command line prints it (with its link speeds,
  // as --speed prints them), and the probes as tab-separated lines, to the
  // clipboard.
  void CopyReport();
  // The probe table's selected rows, under its header, as tab-separated
  // lines to the clipboard.
  void CopySelectedProbes();
  // The commands that use the path MTU, one a line, to the clipboard.
  void CopyCommands();
  // Asks for a file and saves the report's JSON there.
  void SaveReport();

 signals:
  // A run has ended, by its verdict, by Stop, or because the host could not
  // be found.
  void RunEnded();
  // A run is started for `host`, as typed.
  void HostUsed(const QString& host);

 protected:
  // Closing stops the run: nothing goes on behind a window that is gone.
  void closeEvent(QCloseEvent* event) override;
  // Ctrl+C in the probe table copies its selected rows.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Begin();
  void Resolved();
  void Stop();
  void RunFinished();
  void ShowReport();
  void ShowProbes(const path::PathReport& report);
  void ShowSpeedProbes(std::size_t first_row, const path::LinkSpeedReport& speeds);
  void ShowSpeeds(const path::LinkSpeedReport* speeds);
  void ShowCommands(const path::PathReport& report);
  void ShowRunning(bool running);
  void FitReportHeight();

  std::unique_ptr<Ui::PathWindow> ui_;
  EchoEngine& engine_;
  std::unique_ptr<PathRun> run_;
  QFutureWatcher<std::optional<IpAddress>> lookup_;
  std::string looking_up_;
  bool resolving_ = false;
  bool following_ = true;
  // The commands shown, as text.
  QStringList commands_;
  // Leading link-speed rows that are final: they are not written again.
  std::size_t settled_speed_rows_ = 0;
};

}  // namespace quarnel
