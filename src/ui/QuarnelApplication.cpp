/*
 * Sends each event through RunShowingErrors(), so that an exception let out by a handler ends in a
 * message box and not in the event loop, and makes the help viewer on the first request for help.
 */
#include "ui/QuarnelApplication.h"

#include <QMessageBox>
#include <exception>

#include "ui/ErrorBoxText.h"
#include "ui/HelpWindow.h"
#include "widgets/AppTitle.h"

namespace quarnel {

QuarnelApplication::QuarnelApplication(int& argc, char** argv) : QApplication(argc, argv) {}

// Defaulted here, where HelpWindow is a complete type: the header only declares it, and unique_ptr
// cannot delete an incomplete type.
QuarnelApplication::~QuarnelApplication() = default;

bool QuarnelApplication::notify(QObject* receiver, QEvent* event) {
  // Stays false when the handler throws, so Qt then takes the event as not handled.
  bool handled = false;
  RunShowingErrors([&] { handled = QApplication::notify(receiver, event); });
  return handled;
}

void QuarnelApplication::ShowErrorBox(const std::exception_ptr& error) {
  QString message;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& known) {
    message = QString::fromUtf8(known.what());
  } catch (...) {
    message = tr("Unknown error");
  }
  QMessageBox::critical(activeWindow(), ApplicationTitle(), ErrorBoxText(message));
}

void QuarnelApplication::ShowHelp(const QString& topic, const QWidget* owner) {
  if (!help_)
    help_ = std::make_unique<HelpWindow>();
  help_->ShowTopic(HelpFile, topic, owner);
}

}  // namespace quarnel
