// The real main window with the real ICMP layer, on the client of a test
// network whose link to the server is narrower than the client's own, over
// IPv4 and IPv6.
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include "probe/library/IcmpSocketLibrary.h"
#include "ui/MainWindow.h"
#include "ui/QuarnelApplication.h"
#include "ui/ReportListView.h"

// Drives the main window by mouse clicks against a real server and reads the results back from its
// list widgets. The server's addresses and the narrow MTU come from environment variables, and a
// test fails at once when one it needs is missing. The MTU search runs once per data row, the
// benchmark over IPv6 alone.
class MainWindowNetworkTest : public QObject {
  Q_OBJECT

 private slots:
  void searchEndsWithTheNarrowLinksMtu_data();
  void searchEndsWithTheNarrowLinksMtu();
  void benchmarkOverIpv6();
};

void MainWindowNetworkTest::searchEndsWithTheNarrowLinksMtu_data() {
  QTest::addColumn<QString>("variable");
  // Bytes of IP and ICMP header around the echo's data: 20+8 for IPv4, 40+8 for IPv6.
  QTest::addColumn<int>("header");
  QTest::newRow("IPv4") << "QUARNEL_SERVER" << 28;
  QTest::newRow("IPv6") << "QUARNEL_SERVER6" << 48;
}

void MainWindowNetworkTest::searchEndsWithTheNarrowLinksMtu() {
  QFETCH(QString, variable);
  QFETCH(int, header);
  const QString server = qEnvironmentVariable(variable.toLatin1().constData());
  const int mtu = qEnvironmentVariableIntValue("QUARNEL_NARROW_MTU");
  // An unset or non-numeric MTU reads as 0, so this catches both.
  QVERIFY2(!server.isEmpty() && mtu > 0, "run through tests/netns/with-path.sh");
  quarnel::TfrmMain frm(quarnel::SystemIcmpLibrary());
  frm.show();
  QVERIFY(QTest::qWaitForWindowExposed(&frm));
  frm.edIpAddr->setCurrentText(server);
  QTest::mouseClick(frm.Button1, Qt::LeftButton);
  // Nothing waits here, so the search must be over when the click returns.
  const int rows = frm.lsvPingLines->topLevelItemCount();
  QVERIFY(rows > 1);
  const QTreeWidgetItem& last = *frm.lsvPingLines->topLevelItem(rows - 1);
  // With a narrow MTU of 1400, IPv4 expects 1372+28=1400 and IPv6 1352+48=1400.
  QCOMPARE(last.text(1),
           QStringLiteral("Use %1+%2=%3 for MaxMTU").arg(mtu - header).arg(header).arg(mtu));
  QCOMPARE(last.text(2), QStringLiteral("OK"));
}

void MainWindowNetworkTest::benchmarkOverIpv6() {
  const QString server = qEnvironmentVariable("QUARNEL_SERVER6");
  QVERIFY2(!server.isEmpty(), "run through tests/netns/with-path.sh");
  quarnel::TfrmMain frm(quarnel::SystemIcmpLibrary());
  frm.show();
  QVERIFY(QTest::qWaitForWindowExposed(&frm));
  frm.cmbBenchMark->setCurrentText(server);
  QTest::mouseClick(frm.btnStart, Qt::LeftButton);
  // Polls with the event loop running, until the button reads Start or the timeout fails the test.
  QTRY_COMPARE(frm.btnStart->text(), QStringLiteral("Start"));
  QCOMPARE(frm.lsvStats->topLevelItemCount(), 10);
  for (int i = 0; i < 10; ++i)
    QCOMPARE(frm.lsvStats->topLevelItem(i)->text(4), QStringLiteral("Success"));
}

int main(int argc, char* argv[]) {
  quarnel::QuarnelApplication application(argc, argv);
  MainWindowNetworkTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_main_window_netns.moc"
