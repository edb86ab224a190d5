// The program: the application object, the main window, the event loop, and
// the shut-down in the reverse order of the start.
#include <QIcon>
#include <memory>

#include "probe/library/IcmpSocketLibrary.h"
#include "rules/StandardDescriptors.h"
#include "ui/MainWindow.h"
#include "ui/QuarnelApplication.h"

#ifndef QUARNEL_HELP_FILE
#error "QUARNEL_HELP_FILE must name the help document's absolute path"
#endif

int main(int argc, char* argv[]) {
  // Before anything opens a descriptor: a prober's socket must never take
  // the number of a closed standard one.
  quarnel::OpenClosedStandardDescriptors();
  // The program takes no arguments: Qt sees only the program's own name.
  int programNameOnly = argc > 0 ? 1 : 0;
  quarnel::QuarnelApplication application(programNameOnly, argv);
  application.setWindowIcon(QIcon(QStringLiteral(":/icons/quarnel.png")));
  application.setDesktopFileName(QStringLiteral("org.quarnel.Quarnel"));
  application.HelpFile = QString::fromUtf8(QUARNEL_HELP_FILE);
  {
    const auto window = std::make_unique<quarnel::TfrmMain>(quarnel::SystemIcmpLibrary());
    window->show();
    application.exec();
  }
  // The main window is gone; the application object goes last and closes the
  // help viewer with it.
  return 0;
}
