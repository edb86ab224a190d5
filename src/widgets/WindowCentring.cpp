#include "widgets/WindowCentring.h"

#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <utility>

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

// How long a window manager may go on changing a new window's frame. A
// window manager may give the frame in steps (openbox under load has been
// seen to report a first frame 40 pixels taller than the final one), so the
// window is centred again whenever its frame size changes, until this has
// passed since the first centring; on a busy machine that can take seconds.
// A user's move leaves the frame's size alone, so a window moved later stays
// put.
constexpr int kFrameSettlingMs = 10000;

// Watches a window until its frame is known and settled, places it for that
// frame, and goes.
class PlaceWhenFramed : public QObject {
 public:
  PlaceWhenFramed(QWidget& window, std::function<void()> place)
      : QObject(&window), window_(window), place_(std::move(place)) {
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
        if (FrameKnown(window_) && window_.frameGeometry().size() != centred_for_ &&
            window_.windowState() == Qt::WindowNoState) {
          centred_for_ = window_.frameGeometry().size();
          place_();
          if (!settling_) {
            settling_ = true;
            QTimer::singleShot(kFrameSettlingMs, this, [this] { Done(); });
          }
        }
        break;
      case QEvent::Hide:
      // A maximized window's frame is the screen's: centring it would move
      // it, which ends the maximized state; the user has placed it.
      case QEvent::WindowStateChange:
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
  std::function<void()> place_;
  QSize centred_for_;
  bool settling_ = false;
};

}  // namespace

void PlaceOnceFramed(QWidget& window, std::function<void()> place) {
  if (!FrameKnown(window))
    new PlaceWhenFramed(window, std::move(place));  // owned by the window, deletes itself
}

void CentreOuterWindow(QWidget& window) {
  MoveToCentre(window);
  PlaceOnceFramed(window, [&window] { MoveToCentre(window); });
}

}  // namespace quarnel
