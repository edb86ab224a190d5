// The small rules of the program that decide texts: the error box's full stop.
#include <QTest>

#include "ui/ErrorBoxText.h"

// Feeds pairs of message and expected text through ErrorBoxText, one named row at a time: the
// _data slot fills the table, and QtTest then runs the checking slot once per row. The rows pin a
// rule wider than the slot's name says: a full stop is added when the last character's code is
// above that of the full stop, and nothing is added otherwise.
class AppRulesTest : public QObject {
  Q_OBJECT

 private slots:
  void errorTextGetsAFullStopAfterLettersAndDigits_data();
  void errorTextGetsAFullStopAfterLettersAndDigits();
};

void AppRulesTest::errorTextGetsAFullStopAfterLettersAndDigits_data() {
  QTest::addColumn<QString>("message");
  QTest::addColumn<QString>("shown");
  QTest::newRow("letter") << "Out of memory"
                          << "Out of memory.";
  QTest::newRow("digit") << "Error 42"
                         << "Error 42.";
  QTest::newRow("full stop") << "Done."
                             << "Done.";
  QTest::newRow("blank") << "Trailing "
                         << "Trailing ";
  QTest::newRow("exclamation") << "Stop!"
                               << "Stop!";
  QTest::newRow("closing parenthesis sorts before") << "(see above)"
                                                    << "(see above)";
  QTest::newRow("question mark sorts after") << "Why?"
                                             << "Why?.";
  // The slash has code 47, one above the full stop's 46, and the hyphen below has 45, so these two
  // rows fix the boundary exactly.
  QTest::newRow("slash, right after the full stop") << "a/"
                                                    << "a/.";
  QTest::newRow("hyphen, right before it") << "a-"
                                           << "a-";
  QTest::newRow("beyond ASCII") << QString::fromUtf8("Größe") << QString::fromUtf8("Größe.");
  QTest::newRow("empty") << ""
                         << "";
}

void AppRulesTest::errorTextGetsAFullStopAfterLettersAndDigits() {
  QFETCH(QString, message);
  QFETCH(QString, shown);
  QCOMPARE(quarnel::ErrorBoxText(message), shown);
}

QTEST_APPLESS_MAIN(AppRulesTest)
#include "tst_app_rules.moc"
