// The path window under a real window manager, as the scale and the screen
// the test is run with give it: it opens within the screen's available area,
// beside the main window where the screen has room for both, and keeps its
// size when a verdict arrives; and the help viewer opens within the screen.
#include <QComboBox>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "ModelPath.h"
#include "ModelShapes.h"
#include "RealTimeModelEngine.h"
#include "ui/HelpWindow.h"
#include "ui/MainWindow.h"
#include "ui/QuarnelApplication.h"
#include "ui/path/PathWindow.h"
#include "ui/path/PathWindowMenu.h"

using quarnel::PathWindow;

namespace {

// A loaded machine's window manager may take a while to frame a window.
constexpr int kPatienceMs = 15000;

bool Framed(const QWidget& window) {
  return window.frameGeometry().height() > window.height();
}

}  // namespace

class PathWindowPlacementTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
      QSKIP("needs an X display with a window manager");
  }

  void opensWithinTheScreenBesideTheMainWindow() {
    quarnel::testing::ModelPath pings(quarnel::testing::LimitedPath(1372));
    quarnel::TfrmMain frm(pings);
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    QTRY_VERIFY_WITH_TIMEOUT(Framed(frm), kPatienceMs);
    quarnel::testing::RealTimeModelEngine engine(quarnel::testing::NarrowAt(2, 1400));
    PathWindow& window = quarnel::ShowPathWindow(frm, engine, *frm.edIpAddr);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(Framed(window), kPatienceMs);

    const QRect available = window.screen()->availableGeometry();
    const QString where =
        QStringLiteral("screen %1x%2 at scale %3: main %4,%5 %6x%7, path %8,%9 %10x%11")
            .arg(available.width())
            .arg(available.height())
            .arg(window.devicePixelRatio())
            .arg(frm.frameGeometry().x())
            .arg(frm.frameGeometry().y())
            .arg(frm.frameGeometry().width())
            .arg(frm.frameGeometry().height())
            .arg(window.frameGeometry().x())
            .arg(window.frameGeometry().y())
            .arg(window.frameGeometry().width())
            .arg(window.frameGeometry().height());
    QTRY_VERIFY2_WITH_TIMEOUT(available.contains(window.frameGeometry()), qPrintable(where),
                              kPatienceMs);
    // Beside, where there is room for its smallest width next to the main
    // window.
    const int frame = window.frameGeometry().width() - window.width();
    const int beside = std::max(available.right() - frm.frameGeometry().right(),
                                frm.frameGeometry().left() - available.left());
    if (beside >= window.minimumSizeHint().width() + frame + 8)
      QVERIFY2(!window.frameGeometry().intersects(frm.frameGeometry()), qPrintable(where));
    qInfo("%s", qPrintable(where));

    // A verdict does not make it grow, nor go beyond the screen.
    const QSize before = window.size();
    window.findChild<QComboBox*>(QStringLiteral("cmbHost"))->setCurrentText("10.0.0.10");
    QSignalSpy ended(&window, &PathWindow::RunEnded);
    window.StartOrStop();
    QVERIFY(ended.wait(20000));
    QTest::qWait(200);
    QCOMPARE(window.size(), before);
    QVERIFY2(available.contains(window.frameGeometry()), qPrintable(where));
  }

  // The help viewer, larger than a screen at scale 2 would hold, fits it.
  void theHelpWindowOpensWithinTheScreen() {
    quarnel::HelpWindow help;
    help.ShowTopic(QStringLiteral(QUARNEL_TEST_HELP_FILE), QString());
    QVERIFY(QTest::qWaitForWindowExposed(&help));
    QTRY_VERIFY_WITH_TIMEOUT(Framed(help), kPatienceMs);
    const QRect available = help.screen()->availableGeometry();
    QTRY_VERIFY2_WITH_TIMEOUT(available.contains(help.frameGeometry()),
                              qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                                             .arg(help.frameGeometry().x())
                                             .arg(help.frameGeometry().y())
                                             .arg(help.frameGeometry().width())
                                             .arg(help.frameGeometry().height())
                                             .arg(available.width())
                                             .arg(available.height())),
                              kPatienceMs);
  }
};

int main(int argc, char* argv[]) {
  quarnel::QuarnelApplication application(argc, argv);
  PathWindowPlacementTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_path_window_placement.moc"
