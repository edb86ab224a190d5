// The main window and the about box under a real window manager, which adds
// a frame and a title bar only after a window is mapped: both stand centred on
// the screen by their outer frame, and a window moved later stays put, also
// after maximizing. And the main window as the keyboard meets it there: the
// focus shows from the start, Enter presses a focused button, Ctrl+C copies
// the selected row.
#include <QClipboard>
#include <QComboBox>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>

#include "ModelPath.h"
#include "ui/ReportListView.h"
#include "widgets/DdhNumEd.h"

#include "probe/library/IcmpSocketLibrary.h"
#include "ui/MainWindow.h"
#include "widgets/About.h"

using quarnel::TAboutBox;
using quarnel::TfrmMain;

namespace {

QPoint CentredFrameCorner(const QWidget& window) {
  const QRect screen = window.screen()->geometry();
  const QSize outer = window.frameGeometry().size();
  return screen.topLeft() +
         QPoint((screen.width() - outer.width()) / 2, (screen.height() - outer.height()) / 2);
}

// Shows `window`, waits until the window manager has framed it, and checks
// that it ends up centred and stays where it is moved to next.
void ShowAndCheck(QWidget& window) {
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  // A loaded machine's window manager may take a while to frame the window.
  constexpr int kPatienceMs = 15000;
  QTRY_VERIFY2_WITH_TIMEOUT(window.frameGeometry().height() > window.height(),
                            "the window manager gave the window no title bar", kPatienceMs);
  QTRY_COMPARE_WITH_TIMEOUT(window.frameGeometry().topLeft(), CentredFrameCorner(window),
                            kPatienceMs);

  const QPoint moved = window.frameGeometry().topLeft() + QPoint(-37, 23);
  window.move(moved);
  QTRY_COMPARE(window.frameGeometry().topLeft(), moved);
  QTest::qWait(300);
  QCOMPARE(window.frameGeometry().topLeft(), moved);
}

}  // namespace

class CentringUnderWindowManagerTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
      QSKIP("needs an X display with a window manager");
  }

  void mainWindowCentredByItsFrame() {
    TfrmMain window(quarnel::SystemIcmpLibrary());
    ShowAndCheck(window);
  }

  // The window manager grants a maximize request (its button, wmctrl), the
  // lists grow with the window, and the designed size comes back after it;
  // outside the maximized state no other size holds.
  void mainWindowMaximizesUnderTheWindowManager() {
    TfrmMain window(quarnel::SystemIcmpLibrary());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    constexpr int kPatienceMs = 15000;
    QTRY_VERIFY_WITH_TIMEOUT(window.frameGeometry().height() > window.height(), kPatienceMs);
    const QSize designed = window.size();
    const QSize list = window.lsvPingLines->size();

    window.resize(designed + QSize(120, 90));
    QTest::qWait(300);
    QTRY_COMPARE(window.size(), designed);

    window.showMaximized();
    const QRect available = window.screen()->availableGeometry();
    QTRY_VERIFY_WITH_TIMEOUT(window.frameGeometry().width() >= available.width() - 2, kPatienceMs);
    QTRY_VERIFY(window.lsvPingLines->height() > list.height() + 200);
    QVERIFY(window.isMaximized());
    QTest::qWait(300);
    QVERIFY(window.frameGeometry().width() >= available.width() - 2);

    window.showNormal();
    QTRY_COMPARE_WITH_TIMEOUT(window.size(), designed, kPatienceMs);
    QCOMPARE(window.lsvPingLines->size(), list);
  }

  // Un-maximized, the window comes back where it stood before, not at the
  // screen's corner.
  void mainWindowComesBackWhereItWasAfterMaximizing() {
    TfrmMain window(quarnel::SystemIcmpLibrary());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    constexpr int kPatienceMs = 15000;
    QTRY_VERIFY_WITH_TIMEOUT(window.frameGeometry().height() > window.height(), kPatienceMs);
    // The window centres itself once it sees its frame: a move before that
    // would be undone by it, as no user could have moved it yet.
    QTRY_COMPARE_WITH_TIMEOUT(window.frameGeometry().topLeft(), CentredFrameCorner(window),
                              kPatienceMs);
    const QPoint placed = window.frameGeometry().topLeft() + QPoint(-61, 47);
    window.move(placed);
    QTRY_COMPARE(window.frameGeometry().topLeft(), placed);
    QTest::qWait(300);
    const QSize designed = window.size();

    window.showMaximized();
    const QRect available = window.screen()->availableGeometry();
    QTRY_VERIFY_WITH_TIMEOUT(window.frameGeometry().width() >= available.width() - 2, kPatienceMs);
    QTest::qWait(600);
    window.showNormal();
    QTRY_COMPARE_WITH_TIMEOUT(window.size(), designed, kPatienceMs);
    QTRY_COMPARE_WITH_TIMEOUT(window.frameGeometry().topLeft(), placed, kPatienceMs);
    QTest::qWait(600);
    QCOMPARE(window.frameGeometry().topLeft(), placed);
    QCOMPARE(window.size(), designed);
  }

  // The keyboard starts in the first page's host box, and it shows: the box
  // looks otherwise once the focus has left it.
  void theFocusShowsFromTheStart() {
    quarnel::testing::ModelPath pings(quarnel::testing::LimitedPath(1372));
    TfrmMain window(pings);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTRY_VERIFY(window.edIpAddr->hasFocus());
    QTest::qWait(100);
    const QImage focused = window.edIpAddr->grab().toImage();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTRY_VERIFY(window.Button1->hasFocus());
    QTest::qWait(100);
    QVERIFY(window.edIpAddr->grab().toImage() != focused);
  }

  // Enter on a focused Start runs its measurement, as Space does; Enter in
  // the host box presses no button. Ctrl+C in a list copies the selected row
  // under the header, tab-separated.
  void enterPressesTheFocusedButtonAndCtrlCCopiesTheRow() {
    quarnel::testing::ModelPath pings(quarnel::testing::LimitedPath(1372));
    TfrmMain window(pings);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    window.edIpAddr->setCurrentText(QStringLiteral("127.0.0.1"));
    QTRY_VERIFY(window.edIpAddr->hasFocus());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();
    QVERIFY(pings.Probes().empty());
    window.Button1->setFocus();
    QTRY_VERIFY(window.Button1->hasFocus());
    QTest::keyClick(window.Button1, Qt::Key_Return);
    QTRY_VERIFY(!pings.Probes().empty());
    QCOMPARE(window.lsvPingLines->topLevelItemCount(), static_cast<int>(pings.Probes().size()));

    window.lsvPingLines->setFocus();
    window.lsvPingLines->setCurrentItem(window.lsvPingLines->topLevelItem(1));
    QApplication::clipboard()->clear();
    QTest::keyClick(window.lsvPingLines, Qt::Key_C, Qt::ControlModifier);
    const QTreeWidgetItem& row = *window.lsvPingLines->topLevelItem(1);
    QTRY_COMPARE(QApplication::clipboard()->text(),
                 QStringLiteral("Size\tAction\tResult\n%1\t%2\t%3\n")
                     .arg(row.text(0), row.text(1), row.text(2)));

    window.PageControl1->setCurrentWidget(window.TabBenchMark);
    window.cmbBenchMark->setCurrentText(QStringLiteral("127.0.0.1"));
    window.nedSteps->setValue(2);
    window.btnStart->setFocus();
    QTRY_VERIFY(window.btnStart->hasFocus());
    const std::size_t before = pings.Probes().size();
    QTest::keyClick(window.btnStart, Qt::Key_Enter, Qt::KeypadModifier);
    QTRY_COMPARE(window.lsvStats->topLevelItemCount(), 2);
    QCOMPARE(pings.Probes().size(), before + 2);
  }

  void aboutBoxCentredByItsFrame() {
    TAboutBox box;
    ShowAndCheck(box);
  }
};

QTEST_MAIN(CentringUnderWindowManagerTest)
#include "tst_centring_under_window_manager.moc"
