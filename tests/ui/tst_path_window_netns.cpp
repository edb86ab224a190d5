// The path window with the system's echo engine, on the client of a test
// network whose router narrows the link to the server and says so.
#include <QComboBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "probe/EngineChoice.h"
#include "ui/PathPicture.h"
#include "ui/PathWindow.h"
#include "ui/QuarnelApplication.h"

using quarnel::PathPicture;
using quarnel::PathWindow;

class PathWindowNetworkTest : public QObject {
  Q_OBJECT

 private slots:
  void showsTheNarrowLinkAndTheRouterThatReportsIt();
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
           QStringLiteral("Path MTU %1").arg(mtu));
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

int main(int argc, char* argv[]) {
  quarnel::QuarnelApplication application(argc, argv);
  PathWindowNetworkTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_path_window_netns.moc"
