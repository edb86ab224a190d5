// The about box: one fresh modal dialog per showing, closed every way the
// user can, captioned with the program's title and centred on the screen.
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <functional>
#include <stdexcept>

#include "widgets/About.h"
#include "widgets/Centring.h"

using namespace quarnel;

namespace {

// Gives null both when no modal dialog is up and when the active one is of another class, so
// callers test the result before they touch the box.
TAboutBox* ShownAboutBox() {
  return qobject_cast<TAboutBox*>(QApplication::activeModalWidget());
}

// allWidgets also lists hidden widgets, so a box that was closed but not deleted still counts.
// Zero therefore means destroyed, not merely out of sight.
int LiveAboutBoxes() {
  int count = 0;
  for (QWidget* widget : QApplication::allWidgets())
    count += qobject_cast<TAboutBox*>(widget) ? 1 : 0;
  return count;
}

// Runs ShowAboutBox, acting on the dialog from inside its modal showing. A
// dialog still open after some seconds is closed by force so that the test
// fails instead of hanging. Returns the dialog as it was seen, now destroyed.
QPointer<TAboutBox> ShowAndAct(const std::function<void(TAboutBox*)>& act, bool* forced) {
  // A QPointer turns null by itself when its object is destroyed. It is also null if no box was
  // ever found, so a test that relies on it needs a second sign that act ran, such as wasVisible.
  QPointer<TAboutBox> seen;
  *forced = false;
  // Has to be queued before ShowAboutBox, which returns only after the dialog has closed. The
  // timer fires inside the dialog's own event loop, while the locals captured by reference are
  // still alive.
  QTimer::singleShot(0, [&] {
    seen = ShownAboutBox();
    if (seen)
      act(seen);
  });
  // A local object rather than a static singleShot: its destructor stops it on return, so it can't
  // fire later and close the box of a following test.
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    if (TAboutBox* box = ShownAboutBox()) {
      *forced = true;
      box->done(-1);
    }
  });
  watchdog.start(5000);
  // Blocks until act or the watchdog has closed the dialog.
  ShowAboutBox();
  return seen;
}

}  // namespace

class AboutBoxTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs the private slots in the order declared here. A slot ending in _data isn't a test
  // itself but supplies the rows for the slot of the same name.
  void eachWayOfClosingEndsTheShowing_data();
  void eachWayOfClosingEndsTheShowing();
  void everyShowingIsFreshAndCentred();
  void captionCarriesTheProgramTitle();
  void fixedFrameOfTheClientSize();
  void labelsShowTheirWholeText();
  void iconShownAtItsOwnSize();
  void exceptionDuringTheShowingStillDestroysTheBox();
  void centredTopLeft_data();
  void centredTopLeft();
};

void AboutBoxTest::eachWayOfClosingEndsTheShowing_data() {
  QTest::addColumn<QString>("way");
  QTest::newRow("Enter") << "enter";
  QTest::newRow("Return") << "return";
  QTest::newRow("Escape") << "escape";
  QTest::newRow("click on the button") << "click";
  QTest::newRow("title bar close") << "close";
}

// What the lambda sees is stored in locals and checked after the showing. A failing QVERIFY inside
// the lambda leaves only the lambda, so the box would stay open until the watchdog closes it and
// forced becomes true.
void AboutBoxTest::eachWayOfClosingEndsTheShowing() {
  QFETCH(QString, way);
  bool forced = false;
  bool wasVisible = false;
  QWidget* focused = nullptr;
  bool buttonHadFocus = false;
  const QPointer<TAboutBox> seen = ShowAndAct(
      [&](TAboutBox* box) {
        wasVisible = box->isVisible();
        QVERIFY(QTest::qWaitForWindowActive(box));
        focused = QApplication::focusWidget();
        buttonHadFocus = focused == box->OKButton;
        // The keys go to the widget that has the focus, as real typing would, and not to the
        // dialog directly.
        if (way == "enter") {
          QTest::keyClick(focused, Qt::Key_Enter, Qt::KeypadModifier);
        } else if (way == "return") {
          QTest::keyClick(focused, Qt::Key_Return);
        } else if (way == "escape") {
          QTest::keyClick(focused, Qt::Key_Escape);
        } else if (way == "click") {
          QTest::mouseClick(box->OKButton, Qt::LeftButton);
        } else {
          box->close();
        }
      },
      &forced);

  QVERIFY(wasVisible);
  QVERIFY(!forced);
  QVERIFY(seen.isNull());
  QCOMPARE(LiveAboutBoxes(), 0);
  // The focus matters only to the three key rows. The widget itself is gone by now, so the pointer
  // is compared with null and not followed.
  if (way != "click" && way != "close")
    QVERIFY(focused != nullptr);
}

// Shows the box twice and compares both positions with the centre worked out from the second
// showing. The pointer first serves only to prove that the first showing was acted on; its box is
// destroyed by the time it is checked.
void AboutBoxTest::everyShowingIsFreshAndCentred() {
  bool forced = false;
  TAboutBox* first = nullptr;
  QPoint firstPosition;
  ShowAndAct(
      [&](TAboutBox* box) {
        first = box;
        firstPosition = box->pos();
        box->move(0, 0);  // the user moves it away before closing
        box->close();
      },
      &forced);
  QVERIFY(!forced);

  QPoint secondPosition;
  QSize secondFrame;
  QRect screen;
  ShowAndAct(
      [&](TAboutBox* box) {
        // A different object: the first one is gone, so none can be reused.
        QCOMPARE(LiveAboutBoxes(), 1);
        // Position, frame size and screen have to be read while the box is alive. For a window,
        // pos() is the corner of the frame, so the size that goes with it is that of the frame and
        // not of the client area.
        secondPosition = box->pos();
        secondFrame = box->frameGeometry().size();
        screen = box->screen()->geometry();
        box->close();
      },
      &forced);
  QVERIFY(!forced);
  QVERIFY(first != nullptr);

  const QPoint centred = CentredTopLeft(screen, secondFrame);
  // The first box was left at 0,0. Were that also the centre, a position carried over from the
  // first showing would go unnoticed.
  QVERIFY(centred != QPoint(0, 0));
  QCOMPARE(firstPosition, centred);
  QCOMPARE(secondPosition, centred);
}

void AboutBoxTest::captionCarriesTheProgramTitle() {
  TAboutBox box;
  // The title comes from the name of the running executable, so renaming this test program changes
  // the expected caption.
  QCOMPARE(box.windowTitle(), QString("About tst_about_box"));
}

void AboutBoxTest::fixedFrameOfTheClientSize() {
  TAboutBox box;
  // size() leaves out the window frame. Equal minimum and maximum sizes are what keep the user
  // from resizing the box.
  QCOMPARE(box.size(), QSize(275, 199));
  QCOMPARE(box.minimumSize(), QSize(275, 199));
  QCOMPARE(box.maximumSize(), QSize(275, 199));
  const Qt::WindowFlags flags = box.windowFlags();
  QVERIFY(flags.testFlag(Qt::WindowTitleHint));
  QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
  QVERIFY(box.OKButton->isDefault());
}

void AboutBoxTest::labelsShowTheirWholeText() {
  TAboutBox box;
  // A label's geometry is relative to its parent, so this comparison holds only while the labels
  // are direct children of GroupBox1. contentsRect leaves out the group's frame and title.
  const QRect inside = box.GroupBox1->contentsRect();
  for (QLabel* label : {box.Label1, box.Label3, box.Label4}) {
    const QString name = label->objectName();
    QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(name));
    QVERIFY2(inside.contains(label->geometry()), qPrintable(name));
  }
  QVERIFY(box.rect().contains(box.GroupBox1->geometry()));
  QVERIFY(box.rect().contains(box.OKButton->geometry()));
}

void AboutBoxTest::iconShownAtItsOwnSize() {
  TAboutBox box;
  const QPixmap icon = box.Image1->pixmap();
  QCOMPARE(icon.size(), QSize(32, 32));
  // pixmap() returns the stored picture whatever the label does with it, so its size alone doesn't
  // show that it is drawn unstretched.
  QVERIFY(!box.Image1->hasScaledContents());
  QCOMPARE(icon.toImage().pixelColor(0, 0), QColor(192, 192, 192));
}

// The exception leaves the timer's handler, passes through the dialog's event loop and comes out
// of ShowAboutBox. The box must be destroyed on that path too, and its modal state ended, or it
// would go on blocking other windows.
void AboutBoxTest::exceptionDuringTheShowingStillDestroysTheBox() {
  QPointer<TAboutBox> seen;
  QTimer::singleShot(0, [&] {
    seen = ShownAboutBox();
    throw std::runtime_error("failure while the box is shown");
  });
  bool caught = false;
  try {
    ShowAboutBox();
  } catch (const std::runtime_error&) {
    caught = true;
  }
  QVERIFY(caught);
  QVERIFY(seen.isNull());
  QCOMPARE(LiveAboutBoxes(), 0);
  QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void AboutBoxTest::centredTopLeft_data() {
  QTest::addColumn<QRect>("screen");
  QTest::addColumn<QSize>("window");
  QTest::addColumn<QPoint>("topLeft");
  QTest::newRow("even room") << QRect(0, 0, 800, 600) << QSize(276, 200) << QPoint(262, 200);
  // The odd pixel goes to the right and the bottom: (800 - 275) / 2 is 262.5 and gives 262, (600 -
  // 199) / 2 is 200.5 and gives 200.
  QTest::newRow("odd room rounds down")
      << QRect(0, 0, 800, 600) << QSize(275, 199) << QPoint(262, 200);
  QTest::newRow("window as large as the screen")
      << QRect(0, 0, 640, 480) << QSize(640, 480) << QPoint(0, 0);
  // Plain halving would give -37 for the width, (200 - 275) / 2. The expected 0 keeps the top left
  // corner of the window on the screen.
  QTest::newRow("window larger than the screen")
      << QRect(0, 0, 200, 150) << QSize(275, 199) << QPoint(0, 0);
  // The screen's own origin is added: (1280 - 281) / 2 gives 499, to the right of 1920.
  QTest::newRow("screen right of another")
      << QRect(1920, 0, 1280, 1024) << QSize(281, 224) << QPoint(1920 + 499, 400);
}

void AboutBoxTest::centredTopLeft() {
  QFETCH(QRect, screen);
  QFETCH(QSize, window);
  QFETCH(QPoint, topLeft);
  QCOMPARE(CentredTopLeft(screen, window), topLeft);
}

QTEST_MAIN(AboutBoxTest)
#include "tst_about_box.moc"
