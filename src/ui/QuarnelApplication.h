// The application object: it reports errors that escape event handlers and
// keeps the help file and its viewer for the whole run.
#pragma once

#include <QApplication>
#include <exception>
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

  // Opens the help viewer at `topic` of HelpFile, the first time beside
  // `owner` (the window that asked) where there is room; the outcome is not
  // reported.
  void ShowHelp(const QString& topic, const QWidget* owner = nullptr);

  // Runs `handler`; an error that escapes it is shown in the error box, and
  // the caller goes on. Handlers of our own run through this, so that their
  // errors never unwind through Qt's frames; notify() catches the rest.
  template <class Handler>
  static void RunShowingErrors(Handler&& handler) {
    try {
      handler();
    } catch (...) {
      ShowErrorBox(std::current_exception());
    }
  }

  // The critical box for an error: titled with the application title, its
  // text the error's message by the full-stop rule.
  static void ShowErrorBox(const std::exception_ptr& error);

 private:
  std::unique_ptr<HelpWindow> help_;
};

}  // namespace quarnel
