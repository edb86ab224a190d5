#include "ui/PathWindowMenu.h"

#include <QAction>
#include <QComboBox>
#include <QMainWindow>
#include <QMenuBar>

#include "probe/EngineChoice.h"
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

PathWindow& ShowPathWindow(QMainWindow& window, EchoEngine& engine, const QComboBox& hosts) {
  auto* path_window = window.findChild<PathWindow*>(QString(), Qt::FindDirectChildrenOnly);
  if (path_window == nullptr) {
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
