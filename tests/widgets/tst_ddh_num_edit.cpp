// The digit-only number input: what typing lets through, what it reports,
// and how the program reads and writes the number.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "widgets/DdhNumEd.h"

using namespace quarnel;

namespace {

// An input in a shown window, with a handler that counts its reports and
// checks their sender.
struct Fixture {
  // Must stay declared before edit, whose initializer passes it as the parent. The window owns the
  // input and deletes it when the fixture goes.
  QWidget window;
  TDdhNumEdit* edit = new TDdhNumEdit(&window);
  int reports = 0;
  QObject* lastSender = nullptr;

  Fixture() {
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(edit);
    window.show();
    edit->setFocus();
    // The handler holds this, so it is valid only as long as the fixture lives at the same
    // address.
    edit->OnInputError = [this](QObject* sender) {
      ++reports;
      lastSender = sender;
    };
  }
};

}  // namespace

class DdhNumEditTest : public QObject {
  Q_OBJECT

 private slots:
  void newControlShowsZero();
  void rejectedKeysLeaveTheTextAndAreReportedOnce_data();
  void rejectedKeysLeaveTheTextAndAreReportedOnce();
  void digitsAndBackspacePassOthersAreReportedInTurn();
  void keysWithoutCharacterEditAsUsual();
  void backspaceToEmptyReadsZero();
  void noHandlerMeansSilence();
  void textFromOtherSourcesIsNotFiltered();
  void inputMethodCommitIsFiltered();
  void windowShortcutKeepsItsControlChord();
  void writingValueShowsPlainDecimal_data();
  void writingValueShowsPlainDecimal();
  void writingValueSignalsOnlyWhenTheTextChanges();
};

void DdhNumEditTest::newControlShowsZero() {
  TDdhNumEdit edit;
  QCOMPARE(edit.text(), QString("0"));
  QCOMPARE(edit.Value(), 0);
  QVERIFY(!edit.OnInputError);
}

// Each row is one key press that must change nothing and be reported exactly once.
void DdhNumEditTest::rejectedKeysLeaveTheTextAndAreReportedOnce_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<int>("modifiers");
  QTest::addColumn<QString>("text");  // null: the text QTest derives from the key

  const int none = Qt::NoModifier;
  const int ctrl = Qt::ControlModifier;
  // A null string, which is not the same as the empty one in the row "Ctrl+V without text": the
  // test tells them apart with isNull.
  const QString derived;
  QTest::newRow("letter") << int(Qt::Key_A) << none << derived;
  QTest::newRow("capital letter") << int(Qt::Key_A) << int(Qt::ShiftModifier) << "A";
  QTest::newRow("minus") << int(Qt::Key_Minus) << none << derived;
  QTest::newRow("plus") << int(Qt::Key_Plus) << none << derived;
  QTest::newRow("blank") << int(Qt::Key_Space) << none << derived;
  QTest::newRow("decimal point") << int(Qt::Key_Period) << none << derived;
  QTest::newRow("group separator") << int(Qt::Key_Comma) << none << derived;
  QTest::newRow("dollar") << int(Qt::Key_Dollar) << none << derived;
  // Unicode counts this character as a digit, so a filter built on QChar::isDigit would let it in.
  // Only 0 to 9 may pass.
  QTest::newRow("Arabic-Indic digit")
      << int(Qt::Key_unknown) << none << QString::fromUtf8("\u0663");
  QTest::newRow("Ctrl+V") << int(Qt::Key_V) << ctrl << derived;
  QTest::newRow("Ctrl+C") << int(Qt::Key_C) << ctrl << derived;
  QTest::newRow("Ctrl+X") << int(Qt::Key_X) << ctrl << derived;
  QTest::newRow("Ctrl+Z") << int(Qt::Key_Z) << ctrl << derived;
  QTest::newRow("Ctrl+Shift+Z") << int(Qt::Key_Z) << int(Qt::ControlModifier | Qt::ShiftModifier)
                                << derived;
  // The platform's own forms of Ctrl+V: a control character, or no text.
  QTest::newRow("Ctrl+V as a control character") << int(Qt::Key_V) << ctrl << QString("\x16");
  QTest::newRow("Ctrl+V without text") << int(Qt::Key_V) << ctrl << QString("");
  QTest::newRow("Ctrl+A") << int(Qt::Key_A) << ctrl << derived;
  QTest::newRow("Ctrl+Backspace") << int(Qt::Key_Backspace) << ctrl << derived;
  QTest::newRow("Return") << int(Qt::Key_Return) << none << derived;
  QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << derived;
  QTest::newRow("Escape") << int(Qt::Key_Escape) << none << derived;
}

void DdhNumEditTest::rejectedKeysLeaveTheTextAndAreReportedOnce() {
  QFETCH(int, key);
  QFETCH(int, modifiers);
  QFETCH(QString, text);

  Fixture f;
  // "123" typed over "12" gives undo something to undo; all of it selected
  // gives cut, paste and a typed character something to replace.
  f.edit->setText("12");
  // setText starts a new undo history, so the 3 typed at the end is the one step that Ctrl+Z could
  // take back, to "12".
  f.edit->end(false);
  QTest::keyClick(f.edit, Qt::Key_3);
  QCOMPARE(f.edit->text(), QString("123"));
  f.edit->selectAll();
  // Each command would leave its own trace: paste makes the text "99", cut empties it, and both
  // cut and copy put "123" on the clipboard.
  QApplication::clipboard()->setText("99");
  QSignalSpy returnPressed(f.edit, &QLineEdit::returnPressed);
  // Only the key under test may count from here on.
  f.reports = 0;

  if (text.isNull()) {
    QTest::keyClick(f.edit, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
  } else {
    // A row with its own text is sent as a single press straight to the input, so that the control
    // sees exactly this text.
    QKeyEvent press(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), text);
    QApplication::sendEvent(f.edit, &press);
  }

  QCOMPARE(f.edit->text(), QString("123"));
  QCOMPARE(f.reports, 1);
  QCOMPARE(f.lastSender, f.edit);
  QCOMPARE(QApplication::clipboard()->text(), QString("99"));
  // A plain QLineEdit emits returnPressed for Return and Enter. Here the key must be stopped
  // before it gets that far.
  QCOMPARE(returnPressed.count(), 0);
}

void DdhNumEditTest::digitsAndBackspacePassOthersAreReportedInTurn() {
  Fixture f;
  f.edit->clear();
  int textWhenReported = -1;
  // Replaces the fixture's handler but goes on counting in the same field. It also notes the
  // length of the text at the moment of the last report.
  f.edit->OnInputError = [&](QObject*) {
    ++f.reports;
    textWhenReported = f.edit->text().size();
  };

  QTest::keyClicks(f.edit, "0123456789");
  QCOMPARE(f.edit->text(), QString("0123456789"));
  QCOMPARE(f.reports, 0);

  QTest::keyClick(f.edit, Qt::Key_Backspace);
  QCOMPARE(f.edit->text(), QString("012345678"));

  f.edit->clear();
  // The letter, the minus and the blank give three reports, while the digits join up to "123".
  QTest::keyClicks(f.edit, "1a2- 3");
  QCOMPARE(f.edit->text(), QString("123"));
  QCOMPARE(f.reports, 3);
  QCOMPARE(textWhenReported, 2);  // the blank was reported after it was dropped, before the 3
}

// Keys that only move, select or delete are neither blocked nor reported. The cursor goes two to
// the left of the end of 12345, so Delete takes the 4 and leaves 1235. Later, Shift+Left selects
// the 5 and the typed 9 replaces it.
void DdhNumEditTest::keysWithoutCharacterEditAsUsual() {
  Fixture f;
  f.edit->setText("12345");
  f.edit->end(false);
  QTest::keyClick(f.edit, Qt::Key_Left);
  QTest::keyClick(f.edit, Qt::Key_Left);
  QTest::keyClick(f.edit, Qt::Key_Delete);
  QCOMPARE(f.edit->text(), QString("1235"));
  QTest::keyClick(f.edit, Qt::Key_Home);
  // Delete as X11 delivers it, with DEL as its text.
  QKeyEvent deleteKey(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QString("\x7f"));
  QApplication::sendEvent(f.edit, &deleteKey);
  QCOMPARE(f.edit->text(), QString("235"));
  QTest::keyClick(f.edit, Qt::Key_End);
  QTest::keyClick(f.edit, Qt::Key_Left, Qt::ShiftModifier);
  QTest::keyClick(f.edit, Qt::Key_9);
  QCOMPARE(f.edit->text(), QString("239"));
  QCOMPARE(f.reports, 0);
}

// Takes 42 down to 4 and then to an empty text. The empty text stays empty and is not replaced by
// "0", yet it reads as 0.
void DdhNumEditTest::backspaceToEmptyReadsZero() {
  Fixture f;
  f.edit->setValue(42);
  f.edit->end(false);
  QTest::keyClick(f.edit, Qt::Key_Backspace);
  QCOMPARE(f.edit->Value(), 4);
  QTest::keyClick(f.edit, Qt::Key_Backspace);
  QCOMPARE(f.edit->text(), QString());
  QCOMPARE(f.edit->Value(), 0);
  QCOMPARE(f.reports, 0);
}

// Without a handler the rejected keys are still dropped; only the report is left out.
void DdhNumEditTest::noHandlerMeansSilence() {
  Fixture f;
  f.edit->OnInputError = nullptr;
  f.edit->setText("7");
  f.edit->end(false);
  QTest::keyClicks(f.edit, "x-");
  QTest::keyClick(f.edit, Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(f.edit->text(), QString("7"));
  QCOMPARE(f.reports, 0);
}

// The filter sits on typing alone, so pasted or assigned text may be no number at all, and reading
// the value has to cope with it.
void DdhNumEditTest::textFromOtherSourcesIsNotFiltered() {
  Fixture f;
  f.edit->clear();
  QApplication::clipboard()->setText("1,024");
  f.edit->paste();  // what the context menu's Paste does
  QCOMPARE(f.edit->text(), QString("1,024"));
  // A text that isn't a plain number as a whole reads as 0; the digits before the comma are not
  // used.
  QCOMPARE(f.edit->Value(), 0);

  f.edit->setText("-2147483648");
  QCOMPARE(f.edit->Value(), int(INT32_MIN));

  // 40001 characters, more than the 32767 that a QLineEdit takes by default, so the control must
  // allow longer text. The leading zeros don't count and the value is 7.
  const QString longNumber = QString(40000, u'0') + "7";
  f.edit->setText(longNumber);
  QCOMPARE(f.edit->text(), longNumber);
  QCOMPARE(f.edit->Value(), 7);
  QCOMPARE(f.reports, 0);
}

// An input method delivers several characters in one event, and they are judged one by one: 1 and
// 2 are added to the 5, a and b are dropped with a report each.
void DdhNumEditTest::inputMethodCommitIsFiltered() {
  Fixture f;
  f.edit->setText("5");
  f.edit->end(false);
  QInputMethodEvent commit;
  commit.setCommitString("1a2b");
  QApplication::sendEvent(f.edit, &commit);
  QCOMPARE(f.edit->text(), QString("512"));
  QCOMPARE(f.reports, 2);
}

// A QLineEdit normally claims Ctrl+V ahead of any shortcut in its window. This input must leave
// the chord to the action, and then neither pastes nor reports it.
void DdhNumEditTest::windowShortcutKeepsItsControlChord() {
  Fixture f;
  QAction action(&f.window);
  action.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
  f.window.addAction(&action);
  QSignalSpy triggered(&action, &QAction::triggered);
  QApplication::setActiveWindow(&f.window);
  // A shortcut fires only in the active window, so the key must not be sent before the window is
  // active.
  QVERIFY(QTest::qWaitForWindowActive(&f.window));

  QApplication::clipboard()->setText("99");
  f.edit->setText("1");
  QTest::keyClick(f.edit, Qt::Key_V, Qt::ControlModifier);
  QCOMPARE(triggered.count(), 1);
  QCOMPARE(f.edit->text(), QString("1"));
  QCOMPARE(f.reports, 0);
}

void DdhNumEditTest::writingValueShowsPlainDecimal_data() {
  QTest::addColumn<int>("value");
  QTest::addColumn<QString>("text");
  QTest::newRow("negative") << -5 << "-5";
  QTest::newRow("zero") << 0 << "0";
  // The locale's grouping must not show up in the text, since a text such as "1,024" would read
  // back as 0.
  QTest::newRow("no group separator") << 1056 << "1056";
  QTest::newRow("largest") << int(INT32_MAX) << "2147483647";
  QTest::newRow("smallest") << int(INT32_MIN) << "-2147483648";
}

void DdhNumEditTest::writingValueShowsPlainDecimal() {
  QFETCH(int, value);
  QFETCH(QString, text);
  TDdhNumEdit edit;
  edit.setValue(value);
  QCOMPARE(edit.text(), text);
  QCOMPARE(edit.Value(), value);

  // The way a layout sets it.
  TDdhNumEdit fromLayout;
  // setProperty returns true only for a property declared in the class. For an unknown name it
  // would just add a dynamic property and return false, so this also guards the spelling "Value".
  QVERIFY(fromLayout.setProperty("Value", value));
  QCOMPARE(fromLayout.text(), text);
  QCOMPARE(fromLayout.property("Value").toInt(), value);
}

void DdhNumEditTest::writingValueSignalsOnlyWhenTheTextChanges() {
  TDdhNumEdit edit;
  // "010" and "10" are the same number but different texts. The write must still happen, so the
  // decision rests on the text and not on the value.
  edit.setText("010");
  QSignalSpy changed(&edit, &QLineEdit::textChanged);

  edit.setValue(10);
  QCOMPARE(edit.text(), QString("10"));
  // Exactly one signal: the text must not be cleared first and then set.
  QCOMPARE(changed.count(), 1);

  // Setting the text again would move the cursor to the end, position 2, so a cursor still at 1
  // shows that the second write was skipped.
  edit.setCursorPosition(1);
  edit.setValue(10);
  QCOMPARE(changed.count(), 1);
  QCOMPARE(edit.cursorPosition(), 1);  // the text was left untouched
}

QTEST_MAIN(DdhNumEditTest)
#include "tst_ddh_num_edit.moc"
