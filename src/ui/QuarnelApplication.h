// The application object: it reports errors that escape event handlers and
// keeps the help file and its viewer for the whole run.
#pragma once

#include <QApplication>
#include <QPointer>
#include <memory>

namespace quarnel {

class HelpWindow;

class QuarnelApplication : public QApplication {
  Q_OBJECT

 public:
  QuarnelApplication(int& argc, char** argv);
  // Closes the help viewer: the program no longer needs it.
  ~QuarnelApplication() override;

  // Delivers every event; an error that escapes the handler is shown in a
  // critical box and the loop goes on with the next event.
  bool notify(QObject* receiver, QEvent* event) override;

  // The help document, fixed when the program is built.
  QString HelpFile;

  // Opens the help viewer at `topic` of HelpFile; the outcome is not reported.
  void ShowHelp(const QString& topic);
  // The viewer, once a help request has made it.
  HelpWindow* helpWindow() const { return help_.get(); }

  // The error box, as notify() shows it.
  static void ShowErrorBox(const QString& message);

 private:
  std::unique_ptr<HelpWindow> help_;
};

}  // namespace quarnel
