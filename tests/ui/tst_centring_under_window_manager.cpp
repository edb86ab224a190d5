// The main window and the about box under a real window manager, which adds
// a frame and a title bar only after a window is mapped: both stand centred on
// the screen by their outer frame, and a window moved later stays put.
#include <QScreen>
#include <QTest>

#include "probe/IcmpSocketLibrary.h"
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

  void aboutBoxCentredByItsFrame() {
    TAboutBox box;
    ShowAndCheck(box);
  }
};

QTEST_MAIN(CentringUnderWindowManagerTest)
#include "tst_centring_under_window_manager.moc"
