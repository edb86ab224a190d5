/*
 * Steps a number up or down within a range, from two stacked arrow buttons or from the Up and Down
 * keys of an associated edit. Both ways end in step(), which reads the current value, computes the
 * next one and hands it to setPosition(), which writes it to the edit.
 */
#include "ui/UpDownButton.h"

#include <QKeyEvent>
#include <QResizeEvent>
#include <QToolButton>
#include <algorithm>

#include "widgets/DdhNumEd.h"

namespace quarnel {
namespace {

QToolButton* MakeArrow(QWidget* parent, Qt::ArrowType arrow, const char* name) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QLatin1String(name));
  button->setArrowType(arrow);
  // The arrows take no keyboard focus: the edit keeps it while they are used.
  button->setFocusPolicy(Qt::NoFocus);
  // Holding an arrow down repeats clicked(), and so the step.
  button->setAutoRepeat(true);
  button->setAutoRaise(false);
  return button;
}

}  // namespace

// The sum is made in long long so that it cannot overflow near the int limits. With a maximum of
// 100, 95 plus an increment of 10 gives 100. A maximum below the minimum counts as the minimum,
// since std::clamp needs ordered bounds.
int SteppedPosition(long long current, int direction, int increment, int minimum, int maximum) {
  const long long next = current + static_cast<long long>(direction) * increment;
  return static_cast<int>(std::clamp<long long>(next, minimum, std::max(minimum, maximum)));
}

UpDownButton::UpDownButton(QWidget* parent)
    : QWidget(parent),
      up_(MakeArrow(this, Qt::UpArrow, "up")),
      down_(MakeArrow(this, Qt::DownArrow, "down")) {
  setFocusPolicy(Qt::NoFocus);
  connect(up_, &QToolButton::clicked, this, &UpDownButton::stepUp);
  connect(down_, &QToolButton::clicked, this, &UpDownButton::stepDown);
}

// Does not clamp: only step() applies the range.
void UpDownButton::setPosition(int position) {
  position_ = position;
  if (associate_ != nullptr)
    associate_->setValue(position_);
}

void UpDownButton::setAssociate(TDdhNumEdit* edit) {
  if (associate_ != nullptr)
    associate_->removeEventFilter(this);
  associate_ = edit;
  if (associate_ != nullptr)
    associate_->installEventFilter(this);
}

bool UpDownButton::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && watched == associate_) {
    const auto* key = static_cast<QKeyEvent*>(event);
    // Arrow keys on the keypad carry KeypadModifier; with Shift, Ctrl or Alt the key goes on to
    // the edit.
    const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && key->key() == Qt::Key_Up) {
      stepUp();
      return true;
    }
    if (plain && key->key() == Qt::Key_Down) {
      stepDown();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void UpDownButton::step(int direction) {
  // The edit's value comes first, so a step starts from what was typed, not from the last position
  // set.
  const long long current = associate_ != nullptr ? associate_->Value() : position_;
  setPosition(SteppedPosition(current, direction, increment_, minimum_, maximum_));
}

void UpDownButton::resizeEvent(QResizeEvent* event) {
  // The lower arrow gets the odd pixel: a height of 21 splits into 10 and 11.
  const int upper = event->size().height() / 2;
  up_->setGeometry(0, 0, event->size().width(), upper);
  down_->setGeometry(0, upper, event->size().width(), event->size().height() - upper);
  QWidget::resizeEvent(event);
}

}  // namespace quarnel
