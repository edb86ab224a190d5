#include "widgets/DdhNumEd.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <algorithm>
#include <limits>
#include <optional>

#include "rules/IntegerText.h"

namespace quarnel {
namespace {

constexpr QChar kBackspace{0x08};

bool IsDigit(QChar c) {
  return c >= u'0' && c <= u'9';
}

bool Passes(QChar c) {
  return IsDigit(c) || c == kBackspace;
}

// The control character that Ctrl with `key` types, if it types one.
std::optional<char16_t> ControlCharacter(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z)
    return static_cast<char16_t>(key - Qt::Key_A + 1);
  switch (key) {
    case Qt::Key_BracketLeft:
      return 27;
    case Qt::Key_Backslash:
      return 28;
    case Qt::Key_BracketRight:
      return 29;
    default:
      return std::nullopt;
  }
}

bool HasControlOnly(const QKeyEvent& event) {
  const Qt::KeyboardModifiers modifiers = event.modifiers();
  return modifiers.testFlag(Qt::ControlModifier) && !modifiers.testFlag(Qt::AltModifier);
}

// The Ctrl chords that type a control character; see TypedCharacters.
bool IsControlCharacterChord(const QKeyEvent& event) {
  return HasControlOnly(event) && ControlCharacter(event.key()).has_value();
}

// The characters that a keystroke types, empty for a key that types none.
// Qt delivers Ctrl chords with the plain letter or with nothing as their text,
// and the editing keys with whatever the platform gives, so these are derived
// from the key itself.
QString TypedCharacters(const QKeyEvent& event) {
  const bool control = event.modifiers().testFlag(Qt::ControlModifier);
  switch (event.key()) {
    case Qt::Key_Backspace:
      return control ? QString(QChar(0x7F)) : QString(kBackspace);
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return QString(QChar(control ? 0x0A : 0x0D));
    case Qt::Key_Escape:
      return QString(QChar(0x1B));
    default:
      break;
  }
  if (HasControlOnly(event)) {
    const std::optional<char16_t> character = ControlCharacter(event.key());
    return character ? QString(QChar(*character)) : QString();
  }
  // Function, cursor and modifier keys type nothing, whatever text they carry.
  if (event.key() >= Qt::Key_Escape && event.key() != Qt::Key_unknown)
    return QString();
  return event.text();
}

}  // namespace

TDdhNumEdit::TDdhNumEdit(QWidget* parent) : QLineEdit(parent) {
  // No limit on the number of characters, where QLineEdit cuts at 32767.
  setMaxLength(std::numeric_limits<int>::max());
  setValue(0);
}

int TDdhNumEdit::Value() const {
  return IntegerFromText(text().toStdString());
}

void TDdhNumEdit::setValue(int value) {
  const QString digits = QString::number(value);
  if (digits != text())
    setText(digits);
}

bool TDdhNumEdit::event(QEvent* event) {
  // QLineEdit claims Ctrl+C, Ctrl+V and the like ahead of window shortcuts;
  // here they are only characters to reject, so the window keeps them.
  if (event->type() == QEvent::ShortcutOverride &&
      IsControlCharacterChord(*static_cast<QKeyEvent*>(event))) {
    event->ignore();
    return true;
  }
  return QLineEdit::event(event);
}

void TDdhNumEdit::keyPressEvent(QKeyEvent* event) {
  const QString typed = TypedCharacters(*event);
  if (std::all_of(typed.begin(), typed.end(), Passes)) {
    QLineEdit::keyPressEvent(event);
    return;
  }
  event->accept();
  // A compressed auto-repeat can carry several characters: the passing ones
  // are still edited in, each rejected one reported in its turn.
  for (const QChar c : typed) {
    if (c == kBackspace) {
      backspace();
    } else if (IsDigit(c)) {
      insert(QString(c));
    } else {
      ReportInputError();
    }
  }
}

void TDdhNumEdit::inputMethodEvent(QInputMethodEvent* event) {
  const QString committed = event->commitString();
  QString kept;
  for (const QChar c : committed) {
    if (IsDigit(c))
      kept += c;
  }
  if (kept.size() == committed.size()) {
    QLineEdit::inputMethodEvent(event);
    return;
  }
  QInputMethodEvent filtered(event->preeditString(), event->attributes());
  filtered.setCommitString(kept, event->replacementStart(), event->replacementLength());
  QLineEdit::inputMethodEvent(&filtered);
  event->accept();
  for (qsizetype i = kept.size(); i < committed.size(); ++i)
    ReportInputError();
}

void TDdhNumEdit::ReportInputError() {
  if (!OnInputError)
    return;
  // A copy, so that a handler that assigns a new one does not destroy itself
  // while it runs.
  const auto handler = OnInputError;
  handler(this);
}

}  // namespace quarnel
