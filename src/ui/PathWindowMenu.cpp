#include "ui/PathWindowMenu.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <chrono>

#include "probe/EchoEngine.h"
#include "ui/PathRun.h"
#include "ui/PathWindow.h"
#include "widgets/WindowCentring.h"

namespace quarnel {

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

namespace {

// How often a path run is looked at while a page's echo holds the thread.
constexpr std::chrono::milliseconds kBlockedStepPeriod{40};

// While the first page's search or the benchmark waits for an echo on the
// same engine, the path window's run goes on and its window is painted, but
// no event is processed: no input, and none of the main window's handlers,
// so that the pages see their events in the order they always have.
void StepPathRunsWhileBlocked() {
  bool changed = false;
  for (PathRun* run : PathRun::Live())
    changed = run->StepNow() || changed;
  if (!changed)
    return;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* path_window = qobject_cast<PathWindow*>(top);
    if (path_window == nullptr || !path_window->isVisible())
      continue;
    if (QLayout* layout = path_window->layout())
      layout->activate();
    path_window->repaint();
  }
}

}  // namespace

PathWindow& ShowPathWindow(QMainWindow& window, EchoEngine& engine, const QComboBox& hosts) {
  auto* path_window = window.findChild<PathWindow*>(QString(), Qt::FindDirectChildrenOnly);
  if (path_window == nullptr) {
    engine.SetAwaitHook(StepPathRunsWhileBlocked, kBlockedStepPeriod);
    QStringList presets;
    for (int i = 0; i < hosts.count(); ++i)
      presets << hosts.itemText(i);
    // A child of the main window, so that it is destroyed with it, yet a
    // window of its own and not modal.
    path_window = new PathWindow(engine, presets, &window);
    path_window->show();
    // Placed like the main window the first time; where the user moves it
    // afterwards, it stays.
    CentreOuterWindow(*path_window);
  }
  path_window->show();
  path_window->raise();
  path_window->activateWindow();
  return *path_window;
}

}  // namespace quarnel
