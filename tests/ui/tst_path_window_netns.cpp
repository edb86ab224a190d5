// The path window with the system's echo engine, on the client of a test
// network whose router narrows the link to the server and says so.
#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidgetItem>

#include "probe/choice/EngineChoice.h"
#include "probe/library/IcmpSocketLibrary.h"
#include "ui/MainWindow.h"
#include "ui/QuarnelApplication.h"
#include "ui/ReportListView.h"
#include "ui/path/PathPicture.h"
#include "ui/path/PathRun.h"
#include "ui/path/PathWindow.h"
#include "ui/path/PathWindowMenu.h"

using quarnel::PathPicture;
using quarnel::PathWindow;

class PathWindowNetworkTest : public QObject {
  Q_OBJECT

 private slots:
  void showsTheNarrowLinkAndTheRouterThatReportsIt();
  void runsOnWhileTheFirstPageWaitsForAnEcho();
};

void PathWindowNetworkTest::showsTheNarrowLinkAndTheRouterThatReportsIt() {
  const QString server = qEnvironmentVariable("QUARNEL_SERVER");
  const QString router = qEnvironmentVariable("QUARNEL_ROUTER");
  const int mtu = qEnvironmentVariableIntValue("QUARNEL_NARROW_MTU");
  QVERIFY2(!server.isEmpty() && !router.isEmpty() && mtu > 0,
           "run through tests/netns/with-path.sh");
  PathWindow window(quarnel::SystemEchoEngine(), {server});
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QSignalSpy ended(&window, &PathWindow::RunEnded);
  window.StartOrStop();
  QVERIFY(window.Running());
  QVERIFY(ended.wait(30000));

  const quarnel::path::PathReport* report = window.Report();
  QVERIFY(report != nullptr);
  QCOMPARE(report->verdict.kind, quarnel::path::VerdictKind::kPathMtu);
  QCOMPARE(report->verdict.mtu, static_cast<std::uint32_t>(mtu));
  QCOMPARE(window.findChild<QLabel*>(QStringLiteral("lblVerdict"))->text(),
           QStringLiteral("Path MTU %1 bytes").arg(mtu));
  const auto* picture = window.findChild<PathPicture*>(QStringLiteral("picture"));
  bool narrowing_drawn = false;
  for (const PathPicture::Part& part : picture->Parts()) {
    if (part.kind == PathPicture::Part::Kind::kNarrowing && part.highlighted) {
      QVERIFY2(part.texts.contains(router), qPrintable(part.texts.join(QLatin1Char('|'))));
      QVERIFY(part.texts.contains(QStringLiteral("next hop MTU %1").arg(mtu)));
      narrowing_drawn = true;
    }
  }
  QVERIFY(narrowing_drawn);
}

// The first page's search holds the thread while its echo to the silent host
// waits out its 5 seconds. A path run to the same host goes on meanwhile (its
// own probes time out after 3 seconds and the next ones go out, and the
// window shows it), yet nothing posted to the main window runs before the
// search is over.
void PathWindowNetworkTest::runsOnWhileTheFirstPageWaitsForAnEcho() {
  const QString silent = qEnvironmentVariable("QUARNEL_SILENT");
  QVERIFY2(!silent.isEmpty(), "run through tests/netns/with-path.sh");
  quarnel::TfrmMain frm(quarnel::SystemIcmpLibrary());
  frm.show();
  QVERIFY(QTest::qWaitForWindowExposed(&frm));
  frm.edIpAddr->setCurrentText(silent);
  PathWindow& window = quarnel::ShowPathWindow(frm, quarnel::SystemEchoEngine(), *frm.edIpAddr);
  QVERIFY(QTest::qWaitForWindowExposed(&window));

  // Whether the search was waiting on its echo at a moment: its last row
  // has its caption and nothing else yet.
  const auto search_waiting = [&frm] {
    const int rows = frm.lsvPingLines->topLevelItemCount();
    return rows > 0 && frm.lsvPingLines->topLevelItem(rows - 1)->text(1).isEmpty();
  };
  int changes_while_waiting = 0;
  std::size_t sent_before_wait = 0;
  bool posted_ran = false;
  bool posted_ran_while_waiting = false;
  window.findChild<QComboBox*>(QStringLiteral("cmbHost"))->setCurrentText(silent);
  // Echoes alone: the host answers UDP at once, which would end the run
  // before the search has begun to wait.
  window.findChild<QComboBox*>(QStringLiteral("cmbProtocol"))->setCurrentIndex(1);
  window.StartOrStop();
  QTRY_VERIFY(window.Report() != nullptr && !window.Report()->probes.empty());
  QVERIFY(window.Running());
  sent_before_wait = window.Report()->probes.size();
  const auto on_change = [&] {
    if (!search_waiting())
      return;
    ++changes_while_waiting;
    if (changes_while_waiting == 1) {
      QMetaObject::invokeMethod(
          &frm,
          [&] {
            posted_ran = true;
            posted_ran_while_waiting = search_waiting();
          },
          Qt::QueuedConnection);
    }
  };
  for (auto* run : quarnel::PathRun::Live())
    connect(run, &quarnel::PathRun::ReportChanged, &frm, on_change);
  frm.btnFindClick();

  QVERIFY2(changes_while_waiting > 0, "the path run stood still while the search waited");
  QVERIFY(window.Report()->probes.size() > sent_before_wait);
  QVERIFY(!posted_ran);
  QTRY_VERIFY(posted_ran);
  QVERIFY(!posted_ran_while_waiting);
  window.StartOrStop();
  QTRY_VERIFY(!window.Running());
}

int main(int argc, char* argv[]) {
  quarnel::QuarnelApplication application(argc, argv);
  PathWindowNetworkTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_path_window_netns.moc"
