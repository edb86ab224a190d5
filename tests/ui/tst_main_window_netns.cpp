// The real main window with the real ICMP layer, on the client of a test
// network whose link to the server is narrower than the client's own.
#include <QComboBox>
#include <QPushButton>
#include <QTest>

#include "ui/MainWindow.h"
#include "ui/QuarnelApplication.h"
#include "ui/ReportListView.h"

class MainWindowNetworkTest : public QObject {
  Q_OBJECT

 private slots:
  void searchEndsWithTheNarrowLinksMtu();
};

void MainWindowNetworkTest::searchEndsWithTheNarrowLinksMtu() {
  const QString server = qEnvironmentVariable("QUARNEL_SERVER");
  const int mtu = qEnvironmentVariableIntValue("QUARNEL_NARROW_MTU");
  QVERIFY2(!server.isEmpty() && mtu > 0, "run through tests/netns/with-path.sh");
  quarnel::TfrmMain frm(quarnel::SystemIcmpLibrary());
  frm.show();
  QVERIFY(QTest::qWaitForWindowExposed(&frm));
  frm.edIpAddr->setCurrentText(server);
  QTest::mouseClick(frm.Button1, Qt::LeftButton);
  const int rows = frm.lsvPingLines->topLevelItemCount();
  QVERIFY(rows > 1);
  const QTreeWidgetItem& last = *frm.lsvPingLines->topLevelItem(rows - 1);
  QCOMPARE(last.text(1), QStringLiteral("Use %1+28=%2 for MaxMTU").arg(mtu - 28).arg(mtu));
  QCOMPARE(last.text(2), QStringLiteral("OK"));
}

int main(int argc, char* argv[]) {
  quarnel::QuarnelApplication application(argc, argv);
  MainWindowNetworkTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_main_window_netns.moc"
