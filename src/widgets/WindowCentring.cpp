#include "widgets/WindowCentring.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>

#include "widgets/Centring.h"

namespace quarnel {

namespace {

bool FrameKnown(const QWidget& window) {
  return window.frameGeometry().size() != window.geometry().size();
}

void MoveToCentre(QWidget& window) {
  if (const QScreen* target = window.screen())
    window.move(CentredTopLeft(target->geometry(), window.frameGeometry().size()));
}

// Watches a window until its frame is known, centres it then, and goes.
class CentreWhenFramed : public QObject {
 public:
  explicit CentreWhenFramed(QWidget& window) : QObject(&window), window_(window) {
    window.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != &window_)
      return false;
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::WindowActivate:
      case QEvent::UpdateRequest:
        if (FrameKnown(window_)) {
          MoveToCentre(window_);
          Done();
        }
        break;
      case QEvent::Hide:
        Done();
        break;
      default:
        break;
    }
    return false;
  }

 private:
  void Done() {
    window_.removeEventFilter(this);
    deleteLater();
  }

  QWidget& window_;
};

}  // namespace

void CentreOuterWindow(QWidget& window) {
  MoveToCentre(window);
  if (!FrameKnown(window))
    new CentreWhenFramed(window);  // owned by the window, deletes itself when done
}

}  // namespace quarnel
