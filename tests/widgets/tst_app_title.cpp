// The application title that captions and message boxes show.
#include <QTest>

#include "widgets/AppTitle.h"

using namespace quarnel;

class AppTitleTest : public QObject {
  Q_OBJECT

 private slots:
  void titleFromExecutablePath_data();
  void titleFromExecutablePath();
  void titleOfThisProgram();
};

// Together the rows fix the rule: drop the directory, cut the name at its first dot, keep the
// first character as it is and lower the rest. MYTOOL.V2.EXE thus becomes MYTOOL and then Mytool.
void AppTitleTest::titleFromExecutablePath_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("title");

  QTest::newRow("upper case, two dots") << "/opt/tools/MYTOOL.V2.EXE"
                                        << "Mytool";
  QTest::newRow("no dot, no directory") << "mytool"
                                        << "mytool";
  QTest::newRow("mixed case") << "MyTool.exe"
                              << "Mytool";
  // The first dot is also the first character, so nothing is left before it.
  QTest::newRow("leading dot") << "/home/me/.hidden"
                               << "";
  // The directory has to come off before the cut at the dot, or the name would be lost with
  // everything after lib.
  QTest::newRow("dot in directory only") << "/usr/lib.d/QUARNEL"
                                         << "Quarnel";
  QTest::newRow("trailing dot") << "quarnel."
                                << "quarnel";
  QTest::newRow("first letter lower stays lower") << "qUARNEL"
                                                  << "quarnel";
  QTest::newRow("non-ASCII letters")
      << QString::fromUtf8("/x/\u00C9COLE.bin") << QString::fromUtf8("\u00C9cole");
  QTest::newRow("empty path") << ""
                              << "";
  QTest::newRow("directory only") << "/usr/bin/"
                                  << "";
}

void AppTitleTest::titleFromExecutablePath() {
  QFETCH(QString, path);
  QFETCH(QString, title);
  QCOMPARE(ApplicationTitleFromPath(path), title);
}

void AppTitleTest::titleOfThisProgram() {
  // Holds only while the test's executable is called tst_app_title; the name has no dot and no
  // capitals, so it comes through unchanged.
  QCOMPARE(ApplicationTitle(), QString("tst_app_title"));
}

QTEST_MAIN(AppTitleTest)
#include "tst_app_title.moc"
