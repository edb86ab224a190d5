#include "ui/path/PathWindowMenu.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <chrono>

#include "probe/choice/EngineChoice.h"
#include "ui/WindowPlacement.h"
#include "ui/path/PathRun.h"
#include "ui/path/PathWindow.h"

namespace quarnel {
namespace {

// The host last used in either window: the main window's host box as the
// user last changed it, or the path window's as a run last started with it.
// A child of the main window.
class LastHost : public QObject {
 public:
  LastHost(QMainWindow& window, const QComboBox& hosts)
      : QObject(&window), host_(hosts.currentText()) {
    setObjectName(QStringLiteral("PathWindowLastHost"));
    connect(&hosts, &QComboBox::currentTextChanged, this, [this](const QString& host) {
      host_ = host;
      from_main_ = true;
    });
  }

  void Follow(PathWindow& path_window) {
    connect(&path_window, &PathWindow::HostUsed, this, [this](const QString& host) {
      host_ = host;
      from_main_ = false;
    });
  }

  // What the path window's host box should propose when it is shown.
  void Propose(PathWindow& path_window) const {
    if (from_main_)
      path_window.ProposeHost(host_);
  }

 private:
  QString host_;
  bool from_main_ = true;
};

LastHost& LastHostOf(QMainWindow& window, const QComboBox& hosts) {
  auto* last =
      window.findChild<LastHost*>(QStringLiteral("PathWindowLastHost"), Qt::FindDirectChildrenOnly);
  return last != nullptr ? *last : *new LastHost(window, hosts);  // owned by the window
}

// How often a path run is looked at while a page's echo holds the thread,
// and how often its window is painted anew even where nothing changed.
constexpr std::chrono::milliseconds kBlockedStepPeriod{40};
constexpr std::chrono::milliseconds kBlockedRepaintPeriod{200};

// While the first page's search or the benchmark waits for an echo on the
// same engine, the path window's run goes on and its window is painted, but
// no event is processed: no input, and none of the main window's handlers,
// so that the pages see their events in the order they always have. The
// window is painted again now and then whether or not its run changed: its
// expose events wait in the queue, and a window uncovered or moved meanwhile
// would show what was there before until the wait ends.
void StepPathRunsWhileBlocked() {
  bool changed = false;
  for (PathRun* run : PathRun::Live())
    changed = run->StepNow() || changed;
  static std::chrono::steady_clock::time_point last_painted;
  const auto now = std::chrono::steady_clock::now();
  if (!changed && now - last_painted < kBlockedRepaintPeriod)
    return;
  last_painted = now;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* path_window = qobject_cast<PathWindow*>(top);
    if (path_window == nullptr || !path_window->isVisible())
      continue;
    if (QLayout* layout = path_window->layout(); layout != nullptr && changed)
      layout->activate();
    // Every part marked, or those that did not change (the picture, the
    // lists) would keep what covered them.
    for (QWidget* part : path_window->findChildren<QWidget*>())
      part->update();
    path_window->repaint();
  }
}

}  // namespace

void AddPathWindowItem(QMainWindow& window, QMenuBar& bar, const QComboBox& hosts) {
  // Parented by the bar: it goes with the menu, and its text owns no access
  // key, like every item but Exit.
  auto* item = new QAction(QObject::tr("Path"), &bar);
  item->setObjectName(QStringLiteral("PathWindowItem"));
  item->setMenuRole(QAction::NoRole);
  item->setToolTip(QObject::tr("Diagnose the path to a host in a window of its own"));
  QObject::connect(item, &QAction::triggered, &window,
                   [&window, &hosts] { ShowPathWindow(window, SystemEchoEngine(), hosts); });
  bar.addAction(item);
}

PathWindow& ShowPathWindow(QMainWindow& window, EchoEngine& engine, const QComboBox& hosts) {
  LastHost& last_host = LastHostOf(window, hosts);
  auto* path_window = window.findChild<PathWindow*>(QString(), Qt::FindDirectChildrenOnly);
  if (path_window == nullptr) {
    engine.SetAwaitHook(StepPathRunsWhileBlocked, kBlockedStepPeriod);
    QStringList presets;
    for (int i = 0; i < hosts.count(); ++i)
      presets << hosts.itemText(i);
    // A child of the main window, so that it is destroyed with it, yet a
    // window of its own and not modal.
    path_window = new PathWindow(engine, presets, &window);
    last_host.Follow(*path_window);
    last_host.Propose(*path_window);
    // Beside the main window the first time, within the screen; where the
    // user moves it afterwards, it stays.
    ShowBeside(*path_window, window);
  } else if (!path_window->isVisible()) {
    last_host.Propose(*path_window);
  }
  path_window->show();
  path_window->raise();
  path_window->activateWindow();
  return *path_window;
}

}  // namespace quarnel
