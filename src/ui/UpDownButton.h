// A pair of arrows beside a numeric edit that step the edit's number within a
// range. The edit's text stays the one truth: every click reads the number
// the edit holds now, so a number typed beyond the range stays as typed until
// an arrow is used, and the arrows then bring it back into the range.
#pragma once

#include <QPointer>
#include <QWidget>

class QToolButton;

namespace quarnel {

class TDdhNumEdit;

class UpDownButton : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int minimum READ minimum WRITE setMinimum)
  Q_PROPERTY(int maximum READ maximum WRITE setMaximum)
  Q_PROPERTY(int increment READ increment WRITE setIncrement)
  Q_PROPERTY(int position READ position WRITE setPosition)

 public:
  explicit UpDownButton(QWidget* parent = nullptr);

  int minimum() const { return minimum_; }
  void setMinimum(int minimum) { minimum_ = minimum; }
  int maximum() const { return maximum_; }
  void setMaximum(int maximum) { maximum_ = maximum; }
  int increment() const { return increment_; }
  void setIncrement(int increment) { increment_ = increment; }
  int position() const { return position_; }
  void setPosition(int position);

  // The edit whose number the arrows step; it is written with plain digits.
  // The Up and Down keys in the edit step it as the arrows do.
  void setAssociate(TDdhNumEdit* edit);

 public slots:
  void stepUp() { step(+1); }
  void stepDown() { step(-1); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void step(int direction);

  int minimum_ = 0;
  int maximum_ = 100;
  int increment_ = 1;
  int position_ = 0;
  QPointer<TDdhNumEdit> associate_;
  QToolButton* up_;
  QToolButton* down_;
};

// The number that one arrow click leaves: from `current` one increment in
// `direction`, held within [minimum, maximum] without wrapping.
int SteppedPosition(long long current, int direction, int increment, int minimum, int maximum);

}  // namespace quarnel
