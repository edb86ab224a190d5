// The small rules of the program that decide texts: the error box's full
// stop and which status a result cell reports.
#include <QTest>

#include "probe/IcmpApi.h"
#include "ui/ErrorBoxText.h"
#include "ui/StatusOfCell.h"

class AppRulesTest : public QObject {
  Q_OBJECT

 private slots:
  void errorTextGetsAFullStopAfterLettersAndDigits_data();
  void errorTextGetsAFullStopAfterLettersAndDigits();
  void cellsTellTheirStatus_data();
  void cellsTellTheirStatus();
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

void AppRulesTest::cellsTellTheirStatus_data() {
  QTest::addColumn<bool>("benchmark");
  QTest::addColumn<QString>("cell");
  QTest::addColumn<int>("status");  // -9999: the cell reports none
  constexpr int kNone = -9999;
  QTest::newRow("reply") << false << "Reply time: 12 ms" << 0;
  QTest::newRow("advice") << false << "Use 1372+28=1400 for MaxMTU" << 0;
  QTest::newRow("no DF") << false << "Server doesn't honour don't fragment bit. Use 576" << 0;
  QTest::newRow("too big") << false << "Packet has to be fragmented" << 11009;
  QTest::newRow("search timeout") << false << "Timeout" << 11010;
  QTest::newRow("search status") << false << "Result: 11003" << 11003;
  QTest::newRow("search no socket") << false << "Result: -1" << -1;
  QTest::newRow("search garbage") << false << "Result: 12x" << kNone;
  QTest::newRow("search other") << false << "something else" << kNone;
  QTest::newRow("success") << true << "Success" << 0;
  QTest::newRow("unreachable") << true << "host unreachable" << 11003;
  QTest::newRow("bench timeout") << true << "Timeout" << 11010;
  QTest::newRow("bench number") << true << "11018" << 11018;
  QTest::newRow("bench no socket") << true << "-1" << -1;
  QTest::newRow("bench empty") << true << "" << kNone;
  QTest::newRow("bench beyond 32 bits") << true << "99999999999" << kNone;
}

void AppRulesTest::cellsTellTheirStatus() {
  QFETCH(bool, benchmark);
  QFETCH(QString, cell);
  QFETCH(int, status);
  const std::string text = cell.toStdString();
  const auto found =
      benchmark ? quarnel::StatusOfBenchmarkStatus(text) : quarnel::StatusOfSearchAction(text);
  QCOMPARE(found.value_or(-9999), status);
}

QTEST_APPLESS_MAIN(AppRulesTest)
#include "tst_app_rules.moc"
