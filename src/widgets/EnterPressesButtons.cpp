#include "widgets/EnterPressesButtons.h"

#include <QKeyEvent>
#include <QPushButton>

namespace quarnel {
namespace {

class EnterPressesButton : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress)
      return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    auto* button = qobject_cast<QPushButton*>(watched);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (button == nullptr || !enter || key->isAutoRepeat() ||
        (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier || !button->isEnabled())
      return QObject::eventFilter(watched, event);
    button->click();
    return true;
  }
};

}  // namespace

void LetEnterPressFocusedButtons(QWidget& window) {
  auto* filter = new EnterPressesButton(&window);  // owned by the window
  for (QPushButton* button : window.findChildren<QPushButton*>())
    button->installEventFilter(filter);
}

}  // namespace quarnel
