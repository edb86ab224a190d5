// A single-line input for a whole number: typing lets only digits and
// backspace through, and the program reads and writes the number as Value.
#pragma once

#include <QLineEdit>
#include <functional>

class QEvent;
class QInputMethodEvent;
class QKeyEvent;

namespace quarnel {

// Typed input, judged by the character a keystroke types:
// - the ten ASCII digits and backspace pass and are edited by QLineEdit as usual;
// - every other character is dropped before it reaches the text, and then
//   OnInputError, if assigned, is called once for it with the control as sender.
// A keystroke types a character in these cases: Enter and Return type CR
// (Ctrl+Enter LF), Escape types ESC, Backspace types BS (Ctrl+Backspace DEL); a
// Ctrl chord with a letter types its control character (Ctrl+A 1 ... Ctrl+Z 26,
// so Ctrl+C, Ctrl+V, Ctrl+X, Ctrl+Z, Ctrl+A and Ctrl+Y are rejected rather than
// copying, pasting, cutting, undoing, selecting or redoing), and Ctrl+[ \ ] type
// 27 to 29; any other key types the text that its event carries. Keys that type
// nothing (arrows, Delete, Home, End, Insert, Tab, modifiers alone, Ctrl with an
// arrow or a digit) go to QLineEdit unfiltered, and so does text that arrives
// any other way: the context menu's Paste, Shift+Insert, dropping, setText and
// Value. Text committed by an input method is filtered like typed text.
// Ctrl chords that type a control character leave window shortcuts their
// priority: the control does not claim them, so a shortcut of the window with
// the same keys runs instead, and without one the keystroke reaches the filter.
class TDdhNumEdit : public QLineEdit {
  Q_OBJECT
  Q_PROPERTY(int Value READ Value WRITE setValue)

 public:
  explicit TDdhNumEdit(QWidget* parent = nullptr);

  // The number in the text at this moment, or 0 when the text holds none.
  int Value() const;
  // Shows `value` in plain decimal, replacing the text only when it differs.
  void setValue(int value);

  // Called after a typed character has been rejected; may be empty.
  std::function<void(QObject* sender)> OnInputError;

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;

 private:
  void ReportInputError();
};

}  // namespace quarnel
