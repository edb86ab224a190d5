// The small rules of the program that decide texts and pictures: the error
// box's full stop, and the icon's ground.
#include <QImage>
#include <QTest>

#include "ui/ErrorBoxText.h"

class AppRulesTest : public QObject {
  Q_OBJECT

 private slots:
  void errorTextGetsAFullStopAfterLettersAndDigits_data();
  void errorTextGetsAFullStopAfterLettersAndDigits();
  void theWindowIconHasNoGroundAndTheAboutBoxKeepsItsGrey();
};

// The window icon stands on whatever panel or title bar shows it: no light
// grey square around the glass. The about box's picture keeps its grey.
void AppRulesTest::theWindowIconHasNoGroundAndTheAboutBoxKeepsItsGrey() {
  const QImage icon =
      QImage(QStringLiteral(":/icons/quarnel.png")).convertToFormat(QImage::Format_ARGB32);
  const QImage about =
      QImage(QStringLiteral(":/icons/quarnel-about.png")).convertToFormat(QImage::Format_ARGB32);
  QCOMPARE(icon.size(), QSize(32, 32));
  QCOMPARE(about.size(), QSize(32, 32));
  int clear = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const QColor seen = icon.pixelColor(x, y);
      const QColor grey = about.pixelColor(x, y);
      if (grey == QColor(192, 192, 192)) {
        QCOMPARE(seen.alpha(), 0);
        ++clear;
      } else {
        QCOMPARE(seen, grey);  // the glass is the same picture
      }
    }
  }
  QVERIFY2(clear > 32 * 32 / 3, qPrintable(QString::number(clear)));
  QCOMPARE(icon.pixelColor(0, 0).alpha(), 0);
  QCOMPARE(about.pixelColor(0, 0), QColor(192, 192, 192));
}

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
