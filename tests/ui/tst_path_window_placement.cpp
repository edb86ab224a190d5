// The path window under a real window manager, as the scale and the screen
// the test is run with give it: it opens within the screen's available area,
// beside the main window where the screen has room for both, and keeps its
// size when a verdict arrives; it is painted again while a page's echo holds
// the thread; and the help viewer opens within the screen, beside the main
// window.
#include <unistd.h>

#include <QAbstractScrollArea>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QSplitter>
#include <QStyleFactory>
#include <QTest>
#include <QTextBrowser>
#include <QThread>
#include <QTreeWidget>

#include <map>
#include <string_view>

#include "ModelPath.h"
#include "ModelShapes.h"
#include "RealTimeModelEngine.h"
#include "ui/HelpWindow.h"
#include "ui/MainWindow.h"
#include "ui/QuarnelApplication.h"
#include "ui/path/PathWindow.h"
#include "ui/path/PathWindowMenu.h"
#include "widgets/Centring.h"

using quarnel::PathWindow;

namespace {

// A loaded machine's window manager may take a while to frame a window.
constexpr int kPatienceMs = 15000;

// Whether the window manager's frame is known to Qt. Qt reads a window's
// frame margins again only after a configure event: where it read them
// between the window's mapping and the window manager's framing (a busy
// machine), it keeps "no frame" until the window next changes. So a window
// still without a frame is moved by a pixel and back now and then, as a
// user's nudge would, which makes the window manager configure it again.
bool Framed(QWidget& window) {
  static std::map<const QWidget*, QElapsedTimer> unframed_since;
  if (window.frameGeometry().height() > window.height()) {
    unframed_since.erase(&window);
    return true;
  }
  QElapsedTimer& since = unframed_since[&window];
  if (!since.isValid()) {
    since.start();
  } else if (since.elapsed() > 1000) {
    since.start();
    const QPoint at = window.pos();
    window.move(at + QPoint(1, 0));
    window.move(at);
  }
  return false;
}

// Whether the main window stands where it centres itself once it knows its
// frame: a user opens the other windows after that, and a window placed
// beside it before would be left where the main window then moves to.
bool Centred(QWidget& window) {
  return Framed(window) && window.screen() != nullptr &&
         window.frameGeometry().topLeft() ==
             quarnel::CentredTopLeft(window.screen()->geometry(), window.frameGeometry().size());
}

// What is wrong with the window's layout at its present size, or nothing:
// a scroll area inside the report's, a report that scrolls sideways, a text
// narrower or shorter than it needs where it has the room, a probe column
// that does not fit a window wide enough for all of them.
QString LayoutFault(PathWindow& window) {
  auto* report = window.findChild<QScrollArea*>(QStringLiteral("scrVerdict"));
  if (!report->widget()->findChildren<QAbstractScrollArea*>().isEmpty())
    return QStringLiteral("a scroll area inside the report's");
  if (report->horizontalScrollBar()->isVisible())
    return QStringLiteral("the report scrolls sideways");
  QWidget& texts = *report->widget();
  if (texts.height() < texts.layout()->heightForWidth(texts.width()))
    return QStringLiteral("the report is cut at its foot rather than scrolled");
  if (texts.height() > report->viewport()->height() && !report->verticalScrollBar()->isVisible())
    return QStringLiteral("the report is taller than its room and does not scroll");
  for (const QLabel* label : report->widget()->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().isEmpty())
      continue;
    if (label->geometry().right() > report->viewport()->width())
      return label->objectName() + QStringLiteral(" is wider than the report");
    if (label->height() < label->heightForWidth(label->width()))
      return label->objectName() + QStringLiteral(" is cut at its foot");
  }
  auto* probes = window.findChild<QTreeWidget*>(QStringLiteral("lsvProbes"));
  int columns = 0;
  for (int column = 0; column + 1 < probes->columnCount(); ++column)
    columns += probes->columnWidth(column);
  const int address = probes->fontMetrics().horizontalAdvance(QStringLiteral("198.51.100.100"));
  if (columns + address <= probes->viewport()->width() &&
      probes->horizontalScrollBar()->isVisible())
    return QStringLiteral("the probe columns scroll sideways where they fit");
  const QWidget* commands = window.findChild<QWidget*>(QStringLiteral("txtCommands"));
  if (commands->isVisible() && commands->height() < commands->heightForWidth(commands->width()))
    return QStringLiteral("the commands are cut");
  return {};
}

// The share of pixels in which two pictures of one size differ.
double Differing(const QImage& a, const QImage& b) {
  if (a.size() != b.size())
    return 1;
  qint64 differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x)
      differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
  }
  return static_cast<double>(differing) / (a.width() * a.height());
}

// What the X server shows in `window`'s place: its real pixels, not a
// rendering of the widget.
QImage OnScreen(const QWidget& window) {
  const QRect area = window.geometry();
  return window.screen()
      ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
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
    QTRY_VERIFY_WITH_TIMEOUT(Centred(frm), kPatienceMs);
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

    // Laid out whole at the size it opened with, and at its smallest.
    QString fault = LayoutFault(window);
    QVERIFY2(fault.isEmpty(), qPrintable(fault + QStringLiteral(", ") + where));
    window.resize(PathWindow::kSmallest);
    QTRY_COMPARE_WITH_TIMEOUT(window.size(), PathWindow::kSmallest, kPatienceMs);
    QTest::qWait(200);
    fault = LayoutFault(window);
    QVERIFY2(fault.isEmpty(), qPrintable(fault + QStringLiteral(" at the smallest size")));
    QVERIFY(window.minimumSizeHint().width() <= PathWindow::kSmallest.width());
    QVERIFY(window.minimumSizeHint().height() <= PathWindow::kSmallest.height());

    // Enter presses the focused Copy, and the focused Close.
    QApplication::setActiveWindow(&window);
    QVERIFY(QTest::qWaitForWindowActive(&window));
    auto* copy = window.findChild<QPushButton*>(QStringLiteral("btnCopy"));
    copy->setFocus();
    QTRY_VERIFY(copy->hasFocus());
    QApplication::clipboard()->clear();
    QTest::keyClick(copy, Qt::Key_Return);
    QTRY_VERIFY(QApplication::clipboard()->text().startsWith(QStringLiteral("Path MTU to ")));
    auto* close = window.findChild<QPushButton*>(QStringLiteral("btnClose"));
    close->setFocus();
    QTRY_VERIFY(close->hasFocus());
    QTest::keyClick(close, Qt::Key_Enter, Qt::KeypadModifier);
    QTRY_VERIFY(!window.isVisible());
  }

  // At its smallest, whatever the verdict, every text is whole or scrolls.
  void atItsSmallestEveryVerdictIsLaidOutWhole() {
    quarnel::testing::ModelPathShape unreachable = quarnel::testing::ThreeRouters();
    unreachable.routers[1].unreachable = true;
    for (const auto& shape : {quarnel::testing::NarrowAt(2, 1400),
                              quarnel::testing::NarrowAt(1, 1400, false), unreachable}) {
      quarnel::testing::RealTimeModelEngine engine(shape);
      PathWindow window(engine, {QStringLiteral("10.0.0.10")});
      window.resize(PathWindow::kSmallest);
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      QSignalSpy ended(&window, &PathWindow::RunEnded);
      window.StartOrStop();
      QVERIFY(ended.wait(20000));
      QTest::qWait(200);
      const QString fault = LayoutFault(window);
      QVERIFY2(fault.isEmpty(), qPrintable(fault + QStringLiteral(": ") +
                                           window.findChild<QLabel*>("lblVerdict")->text()));
    }
  }

  // A page's echo holds the thread: a window of another program that covered
  // the path window goes away meanwhile, and the path window is painted
  // again before the echo returns, though no event of the queue ran.
  void isPaintedAgainWhileAPageWaits() {
    if (qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1")) != QStringLiteral("1"))
      QSKIP("once is enough, at the ordinary scale");
    quarnel::testing::ModelPath pings(quarnel::testing::LimitedPath(1372));
    quarnel::TfrmMain frm(pings);
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    quarnel::testing::RealTimeModelEngine engine(quarnel::testing::NarrowAt(2, 1400));
    PathWindow& window = quarnel::ShowPathWindow(frm, engine, *frm.edIpAddr);
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(Framed(window), kPatienceMs);
    QTest::qWait(500);
    const QImage before = OnScreen(window);

    // The cover: a window of its own process, over the path window for a
    // moment.
    const QRect area = window.geometry();
    QProcess cover;
    cover.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--cover"), QStringLiteral("%1,%2,%3,%4")
                                                .arg(area.x())
                                                .arg(area.y())
                                                .arg(area.width())
                                                .arg(area.height())});
    QVERIFY(cover.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(Differing(OnScreen(window), before) > 0.5, kPatienceMs);
    // From here on the thread is held, as by a page's echo, with the engine's
    // hook running as the system engine runs it.
    cover.closeWriteChannel();  // the cover closes once its input ends
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    double left = 1;
    while (std::chrono::steady_clock::now() < until) {
      engine.RunHookNow();
      QThread::msleep(40);
      left = Differing(OnScreen(window), before);
      if (left < 0.02)
        break;
    }
    if (left >= 0.02)
      OnScreen(window).save(QDir::temp().filePath(QStringLiteral("path-window-not-painted.png")));
    QVERIFY(cover.waitForFinished());
    QVERIFY2(left < 0.02,
             qPrintable(QStringLiteral("%1 of the window is not painted again").arg(left)));
  }

  // Help > Help opens the viewer beside the main window where there is room,
  // its examples wrap rather than scroll sideways, and Escape and Ctrl+W
  // close it.
  void theHelpWindowOpensBesideTheMainWindowAndClosesByKey() {
    quarnel::testing::ModelPath pings(quarnel::testing::LimitedPath(1372));
    quarnel::TfrmMain frm(pings);
    frm.show();
    QVERIFY(QTest::qWaitForWindowExposed(&frm));
    QTRY_VERIFY_WITH_TIMEOUT(Centred(frm), kPatienceMs);
    static_cast<quarnel::QuarnelApplication*>(qApp)->HelpFile =
        QStringLiteral(QUARNEL_TEST_HELP_FILE);
    frm.Help2Click();
    auto* help = qApp->findChild<quarnel::HelpWindow*>();
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* found = qobject_cast<quarnel::HelpWindow*>(top))
        help = found;
    }
    QVERIFY(help != nullptr);
    QVERIFY(QTest::qWaitForWindowExposed(help));
    QTRY_VERIFY_WITH_TIMEOUT(Framed(*help), kPatienceMs);
    const QRect available = help->screen()->availableGeometry();
    QTest::qWait(300);
    const int beside = std::max(available.right() - frm.frameGeometry().right(),
                                frm.frameGeometry().left() - available.left());
    const int frame = help->frameGeometry().width() - help->width();
    if (beside >= help->minimumSizeHint().width() + frame + 8) {
      QVERIFY2(!help->frameGeometry().intersects(frm.frameGeometry()),
               qPrintable(QStringLiteral("help %1,%2 %3x%4")
                              .arg(help->frameGeometry().x())
                              .arg(help->frameGeometry().y())
                              .arg(help->frameGeometry().width())
                              .arg(help->frameGeometry().height())));
    }
    QVERIFY(available.contains(help->frameGeometry()));
    auto* browser = help->findChild<QTextBrowser*>();
    QVERIFY(!browser->horizontalScrollBar()->isVisible());
    QApplication::setActiveWindow(help);
    QVERIFY(QTest::qWaitForWindowActive(help));
    QTest::keyClick(browser, Qt::Key_Escape);
    QTRY_VERIFY(!help->isVisible());
    frm.Help2Click();
    QTRY_VERIFY(help->isVisible());
    QApplication::setActiveWindow(help);
    QVERIFY(QTest::qWaitForWindowActive(help));
    QTest::keyClick(browser, Qt::Key_W, Qt::ControlModifier);
    QTRY_VERIFY(!help->isVisible());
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

// The cover of isPaintedAgainWhileAPageWaits(): a plain window at X,Y,W,H,
// placed there by itself (no window manager moves it), until its input ends.
int Cover(int argc, char* argv[]) {
  QApplication application(argc, argv);
  const QStringList area = QString::fromLatin1(argv[2]).split(QLatin1Char(','));
  QWidget cover(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
  cover.setGeometry(area.value(0).toInt(), area.value(1).toInt(), area.value(2).toInt(),
                    area.value(3).toInt());
  QPalette red;
  red.setColor(QPalette::Window, Qt::red);
  cover.setPalette(red);
  cover.setAutoFillBackground(true);
  cover.show();
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &application, [] {
    char byte = 0;
    if (::read(STDIN_FILENO, &byte, 1) <= 0)
      QCoreApplication::quit();
  });
  return application.exec();
}

int main(int argc, char* argv[]) {
  if (argc == 3 && std::string_view(argv[1]) == "--cover")
    return Cover(argc, argv);
  quarnel::QuarnelApplication application(argc, argv);
  // The style a desktop without a theme of its own gives Qt programs.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  PathWindowPlacementTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_path_window_placement.moc"
