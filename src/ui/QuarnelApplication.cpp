#include "ui/QuarnelApplication.h"

#include <QMessageBox>
#include <exception>

#include "ui/AppTitle.h"
#include "ui/ErrorBoxText.h"
#include "ui/HelpWindow.h"

namespace quarnel {

QuarnelApplication::QuarnelApplication(int& argc, char** argv) : QApplication(argc, argv) {}

QuarnelApplication::~QuarnelApplication() = default;

bool QuarnelApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ShowErrorBox(QString::fromUtf8(error.what()));
  } catch (...) {
    ShowErrorBox(tr("Unknown error"));
  }
  return false;
}

void QuarnelApplication::ShowErrorBox(const QString& message) {
  QMessageBox::critical(activeWindow(), ApplicationTitle(), ErrorBoxText(message));
}

void QuarnelApplication::ShowHelp(const QString& topic) {
  if (!help_)
    help_ = std::make_unique<HelpWindow>();
  help_->ShowTopic(HelpFile, topic);
}

}  // namespace quarnel
