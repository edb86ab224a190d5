// The main window as a user meets it, with a modelled network path in place
// of the ICMP layer.
#include <arpa/inet.h>

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QToolButton>
#include <memory>
#include <stdexcept>

#include "ModalDialogs.h"
#include "ModelPath.h"
#include "ui/HelpWindow.h"
#include "ui/MainWindow.h"
#include "ui/QuarnelApplication.h"
#include "ui/ReportListView.h"
#include "ui/UpDownButton.h"
#include "widgets/About.h"
#include "widgets/AppTitle.h"
#include "widgets/DdhNumEd.h"

using quarnel::ApplicationTitle;
using quarnel::ReportListView;
using quarnel::TAboutBox;
using quarnel::TDdhNumEdit;
using quarnel::TfrmMain;
using quarnel::testing::ModelPath;
using quarnel::testing::Outcome;
using quarnel::testing::WhenModalOpens;

namespace {

// What a tooltip says: the main window's wrap as rich text.
QString Plain(const QString& tip) {
  // An empty tip gives an empty string, so the tests also use this to check that a cell has no
  // explanation.
  return QTextDocumentFragment::fromHtml(tip).toPlainText();
}

// The build supplies this path as a macro that expands to a string literal. main() and cleanup()
// both set it as the application's help file.
constexpr const char* kHelpFile = QUARNEL_TEST_HELP_FILE;

// The help viewer, once a help request has made one.
quarnel::HelpWindow* HelpViewer() {
  // topLevelWidgets() lists hidden windows too, so a viewer that was closed but not deleted is
  // still found. helpOpensAtContents relies on this to show that the second request reuses the
  // same window.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (auto* viewer = qobject_cast<quarnel::HelpWindow*>(window))
      return viewer;
  }
  return nullptr;
}

// The row must exist, as the item is used without a null test.
QStringList RowTexts(const QTreeWidget& list, int row) {
  QStringList texts;
  const QTreeWidgetItem* item = list.topLevelItem(row);
  // The item's own column count covers just the columns that were given data, not the columns of
  // the header. A row whose probe is still running therefore yields a shorter list, such as
  // {"1500"}, and tests can tell it from a finished row of three cells.
  for (int column = 0; column < item->columnCount(); ++column)
    texts << item->text(column);
  return texts;
}

QStringList ComboItems(const QComboBox& box) {
  QStringList items;
  for (int i = 0; i < box.count(); ++i)
    items << box.itemText(i);
  return items;
}

// A click that waits in the event queue, as one made while a probe blocks.
void PostClick(QWidget* button) {
  // Both events carry the centre of the button, because a button clicks only when the release
  // falls inside it after a press.
  const QPointF centre = QRectF(button->rect()).center();
  const QPointF global = button->mapToGlobal(centre);
  // The event queue takes ownership of posted events, so they are made with new and not deleted
  // here. The press is posted before the release and they are delivered in that order, once the
  // code under test lets events be processed.
  QCoreApplication::postEvent(
      button, new QMouseEvent(QEvent::MouseButtonPress, centre, global, Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(
      button, new QMouseEvent(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton,
                              Qt::NoButton, Qt::NoModifier));
}

// What the screen shows of `widget`: the part of its window's image as last
// painted and flushed, not a fresh rendering.
QImage OnScreen(const QWidget& widget) {
  // The widget's corner is mapped into its window because the grab covers the whole window. This
  // function and Rendered() cut out the same rectangle and convert to the same format; QImage
  // calls images of different formats unequal, even when their pixels look alike.
  const QWidget& window = *widget.window();
  const QImage shown = window.screen()->grabWindow(window.winId()).toImage();
  return shown.copy(QRect(widget.mapTo(&window, QPoint(0, 0)), widget.size()))
      .convertToFormat(QImage::Format_RGB32);
}

// What the screen would show of `widget` were its window painted afresh now.
QImage Rendered(const QWidget& widget) {
  // grab() makes the window paint itself into a pixmap, with no need for the pending paint events
  // to have run. Comparing the result with OnScreen() therefore shows whether the screen lags
  // behind the state of the widgets.
  QWidget& window = *widget.window();
  return window.grab(QRect(widget.mapTo(&window, QPoint(0, 0)), widget.size()))
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

void PostTrigger(QAction* item) {
  // The trigger is queued rather than called, so it arrives as an event while a measurement is
  // under way, like a menu choice made by the user.
  QMetaObject::invokeMethod(item, &QAction::trigger, Qt::QueuedConnection);
}

// Runs the application's event loop, as the program does, with `start` as
// its first event; returns the loop's exit code once the program ends, or
// kLoopKeptRunning when it would not end by itself.
constexpr int kLoopKeptRunning = 99;
// The exit code tells the two endings apart: the tests expect 0 when the program ends by itself,
// and 99 means the guard timer had to stop the loop.
int RunEventLoop(std::function<void()> start) {
  // A zero timeout fires only once exec() is running, so `start` runs inside the loop and a quit
  // it causes has a loop to end.
  QTimer::singleShot(0, qApp, std::move(start));
  // The guard lives on the stack, so it is destroyed when this function returns and cannot end a
  // loop started by a later test.
  QTimer stuck;
  stuck.setSingleShot(true);
  QObject::connect(&stuck, &QTimer::timeout, qApp,
                   [] { QCoreApplication::exit(kLoopKeptRunning); });
  // Ten seconds is the limit for everything `start` sets off, including a whole measurement.
  stuck.start(10000);
  return QCoreApplication::exec();
}

// An object whose handling of one kind of event fails.
class FailingReceiver : public QObject {
 public:
  // Events of other types go to QObject as usual, so only an event posted with this type causes a
  // throw.
  static constexpr QEvent::Type kFailing = QEvent::User;
  int handled = 0;

 protected:
  bool event(QEvent* event) override {
    if (event->type() != kFailing)
      return QObject::event(event);
    // Counted before the throw, so the count includes deliveries that fail. A test can then check
    // that an event was delivered once and not repeated after its error.
    ++handled;
    throw std::logic_error("Stop right there!");
  }
};

}  // namespace

// Qt Test runs the private slots in the order declared, with init() before and cleanup() after
// each test function and each data row. Every row therefore starts with a new window and a new
// path. A slot whose name ends in _data supplies the rows for the slot of the same name without
// that ending.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void freshStart();
  void tabOrderFollowsEachPage();
  void enterInAHostBoxPressesNoButton();
  void searchFillsPingLines();
  void statusCellsExplainTheirNumber_data();
  void statusCellsExplainTheirNumber();
  void everySearchRowExplainsItsProbe_data();
  void everySearchRowExplainsItsProbe();
  void rowsAnsweredFromARouterReportSayWhoReportedIt();
  void anAnsweredStepExplainsItsStatus();
  void benchmarkStopsOnAClickDuringAStep();
  void searchRunsWholeInsideABenchmarkStep();
  void whatAMeasurementWroteIsOnScreenDuringTheNextProbe_data();
  void whatAMeasurementWroteIsOnScreenDuringTheNextProbe();
  void aListShowingItsEndFollowsNewRows();
  void upDownStepsAndClamps_data();
  void upDownStepsAndClamps();
  void listsKeepAppendOrderAndShowTheSelectionOnlyWithFocus();
  void escapedErrorIsShownAndTheLoopGoesOn();
  void errorOfAnyEventIsCaughtWhereItIsDispatched();
  void exitWhenIdleEndsTheProgram();
  void closeDuringAMeasurementWaitsForItsEnd_data();
  void closeDuringAMeasurementWaitsForItsEnd();
  void aboutBoxFromTheMenu();
  void helpOpensAtContents();
  void helpWithAMissingFileReportsInTheViewer();
  void borderIsFixedButMaximizeGrowsListsAndStrips();
  void f10OpensTheMenuBarFromAnyControl();
  void aHostTextThatIsNotItsAddressIsExplained();

 private:
  // This is declared outside the slots section so that Qt Test does not run it as a test.
  void UseLoopbackHosts();

  // The window is built on a reference to the path, so the path has to outlive it. Members are
  // destroyed in reverse order of declaration, which keeps that true even without cleanup().
  std::unique_ptr<ModelPath> path_;
  std::unique_ptr<TfrmMain> frm_;
};

void MainWindowTest::init() {
  // By default the path answers every echo with success after 20 ms, whatever its size. Tests that
  // need a size limit or an error replace the rule later through SetRule(), and the window sees
  // the change because it works on this same object.
  path_ = std::make_unique<ModelPath>(quarnel::testing::Always(Outcome{quarnel::IP_SUCCESS, 20}));
  frm_ = std::make_unique<TfrmMain>(*path_);
  frm_->show();
  // Tests that read geometry or pixels need a window that is really shown. If it is not exposed in
  // time, init() fails and Qt Test skips the test function.
  QVERIFY(QTest::qWaitForWindowExposed(frm_.get()));
}

void MainWindowTest::cleanup() {
  // The window goes first because it refers to the path.
  frm_.reset();
  path_.reset();
  // One application object serves all the tests, so a help file changed by one of them would carry
  // over to the next. Qt Test runs cleanup() after a failed test as well, which a reset at the end
  // of the test itself would not survive.
  static_cast<quarnel::QuarnelApplication*>(qApp)->HelpFile = QString::fromUtf8(kHelpFile);
}

// No test sends anything to the preset hosts, nor even looks their names up.
void MainWindowTest::UseLoopbackHosts() {
  // Setting the text of an editable box changes its edit field and leaves the list of presets as
  // it was, so a count of 3 still holds after this call.
  frm_->edIpAddr->setCurrentText(QStringLiteral("127.0.0.1"));
  frm_->cmbBenchMark->setCurrentText(QStringLiteral("127.0.0.1"));
}

void MainWindowTest::freshStart() {
  TfrmMain& frm = *frm_;
  QCOMPARE(frm.windowTitle(), QStringLiteral("Quarnel 0.9"));
  QCOMPARE(frm.PageControl1->currentWidget(), frm.tabQuarnel);
  QCOMPARE(frm.PageControl1->tabText(0), QStringLiteral("Quarnel"));
  QCOMPARE(frm.PageControl1->tabText(1), QStringLiteral("BenchMark"));
  QCOMPARE(frm.PageControl1->size(), TfrmMain::kClientSize);

  const QStringList presets = ComboItems(*frm.edIpAddr);
  QCOMPARE(presets.size(), 3);
  QCOMPARE(ComboItems(*frm.cmbBenchMark), presets);
  QCOMPARE(frm.edIpAddr->currentText(), presets.front());
  QCOMPARE(frm.cmbBenchMark->currentText(), presets.front());
  QVERIFY(frm.edIpAddr->isEditable());
  QVERIFY(frm.cmbBenchMark->isEditable());

  QCOMPARE(frm.nedSteps->text(), QStringLiteral("10"));
  QCOMPARE(frm.nedPacket->text(), QStringLiteral("1024"));
  for (const QLabel* total : {frm.lblsent, frm.lbltime, frm.lblTrough}) {
    QCOMPARE(total->text(), QStringLiteral("0"));
  }
  QCOMPARE(frm.lsvPingLines->topLevelItemCount(), 0);
  QCOMPARE(frm.lsvStats->topLevelItemCount(), 0);
  QCOMPARE(frm.Button1->text(), QStringLiteral("Start"));
  QCOMPARE(frm.btnStart->text(), QStringLiteral("Start"));
  QVERIFY(!frm.FStopBenchmark);

  // Caption and width are joined into one string per column, so a single comparison covers the
  // number of columns, their order, their captions and their widths.
  const auto headers = [](const QTreeWidget& list) {
    QStringList texts;
    for (int c = 0; c < list.columnCount(); ++c) {
      texts << QStringLiteral("%1 %2").arg(list.headerItem()->text(c)).arg(list.columnWidth(c));
    }
    return texts;
  };
  QCOMPARE(headers(*frm.lsvPingLines), (QStringList{"Size 50", "Action 250", "Result 50"}));
  QCOMPARE(headers(*frm.lsvStats),
           (QStringList{"# 30", "Size 40", "Time 50", "Throughput 120", "Status 100"}));

  QCOMPARE(frm.File1->title(), QStringLiteral("File"));
  QCOMPARE(frm.Help1->title(), QStringLiteral("Help"));
  QCOMPARE(frm.File1->actions(), (QList<QAction*>{frm.Close1}));
  QCOMPARE(frm.Help1->actions(), (QList<QAction*>{frm.Help2, frm.About1}));
  QCOMPARE(frm.Close1->text(), QStringLiteral("&Exit"));
  for (const QAction* item : {frm.Close1, frm.Help2, frm.About1}) {
    QVERIFY(item->shortcut().isEmpty());
  }

  QCOMPARE(frm.font().pointSize(), 8);
  const QRect screen = frm.screen()->geometry();
  const QSize outer = frm.frameGeometry().size();
  // The window is expected in the centre of the screen, measured with its frame and halved in
  // whole pixels. With a screen 1000 wide and a frame 401 wide, for example, the left edge is at
  // 599 / 2 = 299.
  QCOMPARE(frm.frameGeometry().topLeft(),
           QPoint((screen.width() - outer.width()) / 2, (screen.height() - outer.height()) / 2));
}

void MainWindowTest::tabOrderFollowsEachPage() {
  TfrmMain& frm = *frm_;
  // Without an active window QApplication::focusWidget() is null, and the walk below would have
  // nothing to send its keys to.
  QApplication::setActiveWindow(&frm);
  QVERIFY(QTest::qWaitForWindowActive(&frm));
  // The two pairs of arrows are listed although no expected order contains them. If Tab stopped on
  // one, the climb in focusedControl would otherwise pass it by and report PageControl1, the next
  // listed ancestor.
  const QList<QWidget*> named = {
      frm.PageControl1, frm.edIpAddr, frm.Button1,  frm.lsvPingLines, frm.nedSteps, frm.nedPacket,
      frm.cmbBenchMark, frm.btnStart, frm.lsvStats, frm.updSteps,     frm.UpDown1};
  const auto focusedControl = [&named]() -> QString {
    // Focus often sits on an inner widget, such as the tab bar of a tab widget, so the search
    // climbs through the parents until it meets a listed control.
    for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget()) {
      if (named.contains(w))
        return w->objectName();
    }
    return QStringLiteral("?") + QApplication::focusWidget()->metaObject()->className();
  };
  // The control is noted before Tab is pressed, so the first entry is the starting point and the
  // last one shows where the order wraps. Five steps on the first page are four stops and the
  // return to PageControl1.
  const auto walk = [&](int steps) {
    QStringList order;
    frm.PageControl1->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < steps; ++i) {
      order << focusedControl();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    return order;
  };
  QCOMPARE(walk(5),
           (QStringList{"PageControl1", "edIpAddr", "Button1", "lsvPingLines", "PageControl1"}));
  frm.PageControl1->setCurrentWidget(frm.TabBenchMark);
  QCOMPARE(walk(7), (QStringList{"PageControl1", "nedSteps", "nedPacket", "cmbBenchMark",
                                 "btnStart", "lsvStats", "PageControl1"}));
}

void MainWindowTest::enterInAHostBoxPressesNoButton() {
  UseLoopbackHosts();
  QApplication::setActiveWindow(frm_.get());
  QVERIFY(QTest::qWaitForWindowActive(frm_.get()));
  frm_->edIpAddr->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  frm_->PageControl1->setCurrentWidget(frm_->TabBenchMark);
  frm_->cmbBenchMark->setFocus();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  // This gives a click or a search that Enter might have queued the chance to run before the path
  // is asked whether any probe was sent.
  QCoreApplication::processEvents();
  QVERIFY(path_->Probes().empty());
  QCOMPARE(frm_->edIpAddr->count(), 3);  // Enter adds no item either
}

void MainWindowTest::searchFillsPingLines() {
  UseLoopbackHosts();
  path_->SetRule(quarnel::testing::LimitedPath(1464));
  QTest::mouseClick(frm_->Button1, Qt::LeftButton);
  const QTreeWidget& list = *frm_->lsvPingLines;
  // The click returns when the search is finished, so the rows can be read at once. The search
  // tries 1500 first and then halves the range that is left: 782 is the middle of 64 and 1500.
  QCOMPARE(list.topLevelItemCount(), 13);
  QCOMPARE(RowTexts(list, 0), (QStringList{"1500", "Packet has to be fragmented", "OK"}));
  QCOMPARE(RowTexts(list, 1), (QStringList{"782", "Reply time: 1 ms", "OK"}));
  // The 28 bytes are an IPv4 header of 20 and an ICMP header of 8, so an echo of 1464 data bytes
  // makes a packet of 1492.
  QCOMPARE(RowTexts(list, 12), (QStringList{"1464", "Use 1464+28=1492 for MaxMTU", "OK"}));
  QVERIFY(list.topLevelItem(12)->flags() & Qt::ItemIsEditable);
  QCOMPARE(frm_->Button1->text(), QStringLiteral("Start"));

  // A second search starts afresh.
  path_->SetRule(quarnel::testing::Always(Outcome{quarnel::IP_REQ_TIMED_OUT, 0}));
  // With every probe timing out, the search gives up after the first size. A count of 1 also
  // proves that the thirteen old rows were cleared.
  QTest::mouseClick(frm_->Button1, Qt::LeftButton);
  QCOMPARE(list.topLevelItemCount(), 1);
  QCOMPARE(RowTexts(list, 0), (QStringList{"1500", "Timeout", "Error"}));
}

void MainWindowTest::statusCellsExplainTheirNumber_data() {
  QTest::addColumn<bool>("benchmark");
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("lastCell");
  QTest::addColumn<QString>("tip");
  QTest::newRow("search, host unreachable") << false << 11003 << "Error"
                                            << "11003: The destination host is unreachable.";
  QTest::newRow("search, bad destination") << false << 11018 << "Error"
                                           << "11018: ";
  QTest::newRow("search, timeout") << false << 11010 << "Error"
                                   << "11010: ";
  QTest::newRow("benchmark, host unreachable") << true << 11003 << "host unreachable"
                                               << "11003: The destination host is unreachable.";
  // -1 is not a reply status, and the status cell shows the bare number. The test also expects its
  // tooltip to name ping_group_range, the Linux setting for which groups may open ICMP sockets
  // without privileges.
  QTest::newRow("benchmark, no socket") << true << -1 << "-1"
                                        << "-1: ";
}

void MainWindowTest::statusCellsExplainTheirNumber() {
  QFETCH(bool, benchmark);
  QFETCH(int, status);
  QFETCH(QString, lastCell);
  QFETCH(QString, tip);
  UseLoopbackHosts();
  path_->SetRule(quarnel::testing::Always(Outcome{status, 0}));
  // The flag is raised during the first echo, so a benchmark ends after one step. A search ends
  // after one row by itself, because these statuses stop it, and so both cases can expect a single
  // row.
  path_->DuringEcho([this](std::size_t) { frm_->FStopBenchmark = true; });
  QTest::mouseClick(benchmark ? frm_->btnStart : frm_->Button1, Qt::LeftButton);
  const QTreeWidget& list = benchmark ? *frm_->lsvStats : *frm_->lsvPingLines;
  QCOMPARE(list.topLevelItemCount(), 1);
  const QTreeWidgetItem& row = *list.topLevelItem(0);
  // The meaning is told beside the cell; the text stays as the measurement wrote it.
  QCOMPARE(row.text(row.columnCount() - 1), lastCell);
  // A timeout is the one status here that has a wording of its own in the search list; the others
  // appear as their number, as in "Result: 11003".
  if (!benchmark)
    QCOMPARE(row.text(1), status == 11010 ? "Timeout" : QStringLiteral("Result: %1").arg(status));
  // The benchmark list shows its status in the last column only. In the search list both Action
  // and Result depend on the status, so both carry the explanation.
  const QList<int> explained = benchmark ? QList<int>{4} : QList<int>{1, 2};
  for (const int column : explained) {
    QVERIFY2(Plain(row.toolTip(column)).startsWith(tip), qPrintable(Plain(row.toolTip(column))));
    // The tip must hold a real explanation and not just the number. For 11010 it has to be longer
    // than 5 + 10 = 15 characters, and since "11010: " takes 7, at least 9 must follow.
    QVERIFY(Plain(row.toolTip(column)).size() > QString::number(status).size() + 10);
  }
  QVERIFY(Plain(row.toolTip(0)).isEmpty());
  if (status == -1)
    QVERIFY(Plain(row.toolTip(4)).contains(QStringLiteral("ping_group_range")));
}

void MainWindowTest::everySearchRowExplainsItsProbe_data() {
  QTest::addColumn<int>("limit");        // 0: nothing passes
  QTest::addColumn<quint32>("replier");  // 0: the host probed
  QTest::addColumn<QString>("lastAction");
  QTest::addColumn<QString>("lastTip");
  QTest::newRow("converges") << 1372 << 0u << "Use 1372+28=1400 for MaxMTU"
                             << "0: An echo reply arrived.";
  // The closing row of a path that lets nothing through has no number in
  // its text to tell the status by.
  QTest::newRow("nothing passes") << 0 << 0u << "No size down to 64 passes with don't fragment set"
                                  << "11009: The echo is too big";
  // The limit only has to differ from 0 here, so that the test goes on to the replier branch; the
  // rule built there ignores it. The address is in network byte order, as inet_addr() returns it.
  QTest::newRow("reply from another address")
      << 1500 << quint32(inet_addr("127.0.0.9"))
      << "Server doesn't honour don't fragment bit. Use 576"
      << "0: An echo reply arrived. The reply came from 127.0.0.9.";
}

void MainWindowTest::everySearchRowExplainsItsProbe() {
  QFETCH(int, limit);
  QFETCH(quint32, replier);
  QFETCH(QString, lastAction);
  QFETCH(QString, lastTip);
  UseLoopbackHosts();
  // The order of the branches matters: a limit of 0 is tested first, then a foreign replier, and
  // the limit serves as a real path size only when neither applies.
  if (limit == 0)
    path_->SetRule(quarnel::testing::Always(Outcome{quarnel::IP_PACKET_TOO_BIG, 0}));
  else if (replier != 0)
    path_->SetRule(quarnel::testing::Always(Outcome{quarnel::IP_SUCCESS, 3, true, replier}));
  else
    path_->SetRule(quarnel::testing::LimitedPath(static_cast<std::size_t>(limit)));
  QTest::mouseClick(frm_->Button1, Qt::LeftButton);
  const QTreeWidget& list = *frm_->lsvPingLines;
  QVERIFY(list.topLevelItemCount() > 0);
  for (int i = 0; i < list.topLevelItemCount(); ++i) {
    const QTreeWidgetItem& row = *list.topLevelItem(i);
    const bool last = i + 1 == list.topLevelItemCount();
    // The last row is judged by the tip from the data row, since its text is a conclusion and not
    // the outcome of a probe. For the rows before it the text gives the status: a size that needs
    // fragmenting is 11009, and the rest were answered with 0.
    const QString tip = last                                                          ? lastTip
                        : row.text(1) == QLatin1String("Packet has to be fragmented") ? "11009: "
                                                                                      : "0: ";
    if (last)
      QCOMPARE(row.text(1), lastAction);
    for (const int column : {1, 2})
      QVERIFY2(Plain(row.toolTip(column)).startsWith(tip), qPrintable(Plain(row.toolTip(column))));
    QVERIFY(Plain(row.toolTip(0)).isEmpty());
  }
}

// Over IPv6, to a host that the model answers: the router's report on the
// first row, and the rows it spared from being sent.
void MainWindowTest::rowsAnsweredFromARouterReportSayWhoReportedIt() {
  const quarnel::IpAddress router = quarnel::ResolveProbeAddress("2001:2:0:1::1");
  // The 48 bytes are an IPv6 header of 40 and an ICMPv6 header of 8. An MTU of 1400 thus leaves
  // 1352 bytes for the echo data, the size the last row has to arrive at.
  path_->SetRule(quarnel::testing::NarrowingPath(1400, router, 48));
  frm_->edIpAddr->setCurrentText(QStringLiteral("2001:2:0:2::2"));
  QTest::mouseClick(frm_->Button1, Qt::LeftButton);
  const QTreeWidget& list = *frm_->lsvPingLines;
  QCOMPARE(list.topLevelItemCount(), 12);
  QCOMPARE(list.topLevelItem(11)->text(1), QStringLiteral("Use 1352+48=1400 for MaxMTU"));
  const QTreeWidgetItem& reported = *list.topLevelItem(0);
  QCOMPARE(reported.text(0), QStringLiteral("1500"));
  // Only the end of the tip is compared, so the wording that explains the status itself can change
  // without breaking this test.
  QVERIFY2(Plain(reported.toolTip(1)).endsWith(" Reported by 2001:2:0:1::1, next-hop MTU 1400."),
           qPrintable(Plain(reported.toolTip(1))));
  // The search goes 1500, 782, 1141, 1320 and then 1410, the middle of 1320 and 1500 and the first
  // size after the report that is too big. 1410 + 48 = 1458 exceeds the reported 1400, so the
  // answer is known without a probe, but the row is still listed.
  const QTreeWidgetItem& spared = *list.topLevelItem(4);
  QCOMPARE(spared.text(0), QStringLiteral("1410"));
  QCOMPARE(spared.text(1), QStringLiteral("Packet has to be fragmented"));
  QVERIFY2(Plain(spared.toolTip(1))
               .endsWith(" Not sent: 2001:2:0:1::1 reported a next-hop MTU of 1400 "
                         "earlier in this search."),
           qPrintable(Plain(spared.toolTip(1))));
}

void MainWindowTest::anAnsweredStepExplainsItsStatus() {
  UseLoopbackHosts();
  // The stop request comes during the first echo, and the step under way still gets its full row.
  path_->DuringEcho([this](std::size_t) { frm_->FStopBenchmark = true; });
  QTest::mouseClick(frm_->btnStart, Qt::LeftButton);
  QCOMPARE(frm_->lsvStats->topLevelItemCount(), 1);
  const QTreeWidgetItem& row = *frm_->lsvStats->topLevelItem(0);
  QCOMPARE(row.text(4), QStringLiteral("Success"));
  QCOMPARE(Plain(row.toolTip(4)), QStringLiteral("0: An echo reply arrived."));
  for (const int column : {0, 1, 2, 3})
    QVERIFY(Plain(row.toolTip(column)).isEmpty());
}

void MainWindowTest::benchmarkStopsOnAClickDuringAStep() {
  UseLoopbackHosts();
  QStringList captionsDuringEchoes;
  // Echoes are counted from 0, so the click is posted during the third one. It waits in the queue
  // until that echo has returned, which is why the third step is still written and no fourth echo
  // follows.
  path_->DuringEcho([&](std::size_t echo) {
    captionsDuringEchoes << frm_->btnStart->text();
    if (echo == 2)
      PostClick(frm_->btnStart);
  });
  QTest::mouseClick(frm_->btnStart, Qt::LeftButton);
  QCOMPARE(captionsDuringEchoes, (QStringList{"Stop", "Stop", "Stop"}));
  QCOMPARE(frm_->btnStart->text(), QStringLiteral("Start"));
  const QTreeWidget& list = *frm_->lsvStats;
  QCOMPARE(list.topLevelItemCount(), 3);
  // A packet size of 1024 over 10 steps gives 102 bytes a step with the fraction dropped, so step
  // 3 sends 306. In 20 ms that is 15300 bytes per second, and divided by 1024 and cut to a whole
  // number it shows as 14 kbytes/sec.
  QCOMPARE(RowTexts(list, 2), (QStringList{"3", "306", "20", "14 kbytes/sec", "Success"}));
  // The totals cover the three finished steps: 102 + 204 + 306 = 612 bytes in 3 * 20 = 60 ms,
  // which makes 10200 bytes per second.
  QCOMPARE(frm_->lblsent->text(), QStringLiteral("612"));
  QCOMPARE(frm_->lbltime->text(), QStringLiteral("60"));
  QCOMPARE(frm_->lblTrough->text(), QStringLiteral("10200 bytes/sec"));
  // A total wider than its first text still shows whole.
  QVERIFY(frm_->lblTrough->width() >= frm_->lblTrough->sizeHint().width());
}

void MainWindowTest::searchRunsWholeInsideABenchmarkStep() {
  UseLoopbackHosts();
  path_->SetRule(quarnel::testing::LimitedPath(1464, 20));
  // The click on the search button is posted during the second benchmark echo and is handled when
  // that step lets events run, before the third echo.
  path_->DuringEcho([&](std::size_t echo) {
    if (echo == 1)
      PostClick(frm_->Button1);
  });
  QTest::mouseClick(frm_->btnStart, Qt::LeftButton);
  QCOMPARE(frm_->lsvStats->topLevelItemCount(), 10);
  QCOMPARE(frm_->lsvPingLines->topLevelItemCount(), 13);
  QString kinds;  // B for a benchmark echo, M for one of the search
  // The search sets the don't fragment flag on its probes and the benchmark does not, so the flag
  // tells which measurement sent an echo.
  for (const auto& probe : path_->Probes()) {
    kinds += (probe.flags & quarnel::IP_FLAG_DF) ? u'M' : u'B';
  }
  // The search is not interleaved with the benchmark: two benchmark echoes, the thirteen of the
  // search in one block, and then the remaining eight of the ten steps.
  QCOMPARE(kinds, QStringLiteral("BB") + QString(13, u'M') + QString(8, u'B'));
  QCOMPARE(frm_->btnStart->text(), QStringLiteral("Start"));
}

void MainWindowTest::whatAMeasurementWroteIsOnScreenDuringTheNextProbe_data() {
  QTest::addColumn<bool>("benchmark");
  QTest::newRow("benchmark") << true;
  QTest::newRow("search") << false;
}

void MainWindowTest::whatAMeasurementWroteIsOnScreenDuringTheNextProbe() {
  QFETCH(bool, benchmark);
  UseLoopbackHosts();
  TfrmMain& frm = *frm_;
  QPushButton& button = benchmark ? *frm.btnStart : *frm.Button1;
  ReportListView& list = benchmark ? *frm.lsvStats : *frm.lsvPingLines;
  if (benchmark) {
    frm.PageControl1->setCurrentWidget(frm.TabBenchMark);
    frm.nedSteps->setText(QStringLiteral("4"));
  } else {
    path_->SetRule(quarnel::testing::LimitedPath(1464));
  }
  // A first run leaves its rows on screen for the second to replace.
  QTest::mouseClick(&button, Qt::LeftButton);
  // This lets the pending paint events run, so that the picture of the button taken next shows its
  // settled state with the Start caption.
  QTest::qWait(50);
  const QImage buttonBefore = OnScreen(button);

  QStringList seen;  // per echo: rows held, and whether screen and widgets agree
  // The hook runs inside the probe, where no event is processed. Whatever is on screen at this
  // moment must have been painted by the measurement before it began the probe.
  path_->DuringEcho([&](std::size_t) {
    const int rows = list.topLevelItemCount();
    // At the first benchmark echo the list is empty, and there is no last row to read.
    const QString cells = rows == 0 ? QString() : RowTexts(list, rows - 1).join(u'|');
    const bool listShown = OnScreen(list) == Rendered(list);
    const bool buttonShown = OnScreen(button) == Rendered(button);
    seen << QStringLiteral("%1 [%2] list %3 button %4")
                .arg(rows)
                .arg(cells)
                .arg(listShown ? "shown" : "stale")
                .arg(buttonShown ? "shown" : "stale");
  });
  QTest::mouseClick(&button, Qt::LeftButton);
  if (benchmark) {
    // Before its first echo the run shows Stop and an empty list, then each
    // finished step.
    QCOMPARE(seen, (QStringList{"0 [] list shown button shown",
                                "1 [1|256|20|12 kbytes/sec|Success] list shown button shown",
                                "2 [2|512|20|25 kbytes/sec|Success] list shown button shown",
                                "3 [3|768|20|37 kbytes/sec|Success] list shown button shown"}));
  } else {
    // Each row shows with its size before its probe.
    QCOMPARE(seen.size(), 13);
    // The row has a single cell at this point, as its action and result are written once the probe
    // has returned.
    QCOMPARE(seen.front(), QStringLiteral("1 [1500] list shown button shown"));
    QCOMPARE(seen[1], QStringLiteral("2 [782] list shown button shown"));
    QCOMPARE(seen.back(), QStringLiteral("13 [1464] list shown button shown"));
  }
  // The caption that ends the run is on screen too, with no event run since.
  if (benchmark)
    QVERIFY(OnScreen(button) == buttonBefore);
}

void MainWindowTest::aListShowingItsEndFollowsNewRows() {
  UseLoopbackHosts();
  TfrmMain& frm = *frm_;
  ReportListView& list = *frm.lsvStats;
  frm.PageControl1->setCurrentWidget(frm.TabBenchMark);
  // This is within the range of 0 to 50 that the arrows allow, and enough rows to overflow the
  // list, as the check on row 0 after the run confirms.
  frm.nedSteps->setText(QStringLiteral("48"));
  // The whole row has to lie inside the viewport; one that is cut off at the edge counts as out of
  // view.
  const auto rowInView = [&list](int row) {
    return list.viewport()->rect().contains(list.visualItemRect(list.topLevelItem(row)));
  };
  QList<int> lastRowHidden;
  path_->DuringEcho([&](std::size_t echo) {
    // The first echo is left out because no row exists yet. The numbers of failing echoes are
    // collected instead of checked here, so that a failure shows during which steps the list fell
    // behind.
    if (echo > 0 && !rowInView(list.topLevelItemCount() - 1))
      lastRowHidden << static_cast<int>(echo);
  });
  QTest::mouseClick(frm.btnStart, Qt::LeftButton);
  QCOMPARE(list.topLevelItemCount(), 48);
  QVERIFY(!rowInView(0));
  QCOMPARE(lastRowHidden, QList<int>{});
  QVERIFY(rowInView(47));

  // Scrolled up by the user during a run, the list stays there.
  int echoes = 0;
  path_->DuringEcho([&](std::size_t) {
    // The hook keeps its own count for the second run. At the thirtieth echo the list is moved to
    // its top, and the rows added afterwards must not pull it down again.
    if (++echoes == 30)
      list.verticalScrollBar()->setValue(0);
  });
  QTest::mouseClick(frm.btnStart, Qt::LeftButton);
  QCOMPARE(list.topLevelItemCount(), 48);
  QCOMPARE(list.verticalScrollBar()->value(), 0);
  QVERIFY(rowInView(0));
  QVERIFY(!rowInView(47));
}

void MainWindowTest::upDownStepsAndClamps_data() {
  QTest::addColumn<bool>("packet");
  QTest::addColumn<QString>("before");
  QTest::addColumn<bool>("up");
  QTest::addColumn<QString>("after");
  QTest::newRow("steps up") << false << "10" << true << "11";
  QTest::newRow("steps down to 0") << false << "1" << false << "0";
  QTest::newRow("steps no wrap at 0") << false << "0" << false << "0";
  QTest::newRow("steps no wrap at 50") << false << "50" << true << "50";
  // One step down from 80 is 79, still above the upper limit, so the result is 50.
  QTest::newRow("steps typed beyond, down") << false << "80" << false << "50";
  QTest::newRow("packet up by 32") << true << "1024" << true << "1056";
  QTest::newRow("packet no separator") << true << "992" << true << "1024";
  // 1490 + 32 = 1522 is beyond the range and becomes 1500. In the same way, 20 - 32 = -12 becomes
  // 1 in a row below.
  QTest::newRow("packet clamps at 1500") << true << "1490" << true << "1500";
  QTest::newRow("packet no wrap at 1500") << true << "1500" << true << "1500";
  QTest::newRow("packet clamps at 1") << true << "20" << false << "1";
  QTest::newRow("packet no wrap at 1") << true << "1" << false << "1";
  QTest::newRow("packet typed beyond, up") << true << "3000" << true << "1500";
  QTest::newRow("packet empty reads 0") << true << "" << true << "32";
  // The typed number is the largest a 32-bit int can hold, so adding 32 to it would overflow. The
  // expected result is still the upper limit and not a negative number brought up to 1.
  QTest::newRow("packet huge typed") << true << "2147483647" << true << "1500";
}

void MainWindowTest::upDownStepsAndClamps() {
  QFETCH(bool, packet);
  QFETCH(QString, before);
  QFETCH(bool, up);
  QFETCH(QString, after);
  frm_->PageControl1->setCurrentWidget(frm_->TabBenchMark);
  TDdhNumEdit& edit = packet ? *frm_->nedPacket : *frm_->nedSteps;
  quarnel::UpDownButton& arrows = packet ? *frm_->UpDown1 : *frm_->updSteps;
  edit.setText(before);
  // The range binds the arrows only: a typed number is read as typed.
  QCOMPARE(edit.Value(), before.toInt());
  QTest::mouseClick(up ? arrows.findChild<QToolButton*>(QStringLiteral("up"))
                       : arrows.findChild<QToolButton*>(QStringLiteral("down")),
                    Qt::LeftButton);
  QCOMPARE(edit.text(), after);
  // The arrows must hold the same number as the edit; if they kept a position of their own, the
  // next click would start from an old value.
  QCOMPARE(arrows.position(), after.toInt());

  // The arrow keys in the edit do what the arrows do.
  edit.setText(before);
  QTest::keyClick(&edit, up ? Qt::Key_Up : Qt::Key_Down);
  QCOMPARE(edit.text(), after);
}

void MainWindowTest::listsKeepAppendOrderAndShowTheSelectionOnlyWithFocus() {
  UseLoopbackHosts();
  path_->SetRule(quarnel::testing::LimitedPath(1464));
  QTest::mouseClick(frm_->Button1, Qt::LeftButton);
  ReportListView& list = *frm_->lsvPingLines;
  QApplication::setActiveWindow(frm_.get());
  QVERIFY(QTest::qWaitForWindowActive(frm_.get()));

  // A header click sorts nothing.
  QTest::mouseClick(list.header()->viewport(), Qt::LeftButton, {},
                    QPoint(list.columnWidth(0) / 2, list.header()->height() / 2));
  QCOMPARE(list.topLevelItem(0)->text(0), QStringLiteral("1500"));
  QCOMPARE(list.topLevelItem(1)->text(0), QStringLiteral("782"));

  // The sample is taken 30 pixels into the row at half its height, inside the first column, which
  // is 50 wide. Row 1 is never selected here and serves as the plain colour to compare with.
  const auto rowColour = [&list](int row) {
    const QRect cell = list.visualItemRect(list.topLevelItem(row));
    return list.viewport()->grab().toImage().pixelColor(cell.left() + 30, cell.center().y());
  };
  list.setFocus();
  list.setCurrentItem(list.topLevelItem(0));
  QVERIFY(list.topLevelItem(0)->isSelected());
  QVERIFY(rowColour(0) != rowColour(1));
  // Moving the focus away must leave the selection in place and only hide its colour, so the state
  // and the pixels are checked separately.
  frm_->edIpAddr->setFocus();
  QVERIFY(list.topLevelItem(0)->isSelected());
  QCOMPARE(rowColour(0), rowColour(1));

  // Only the first cell can be edited in place.
  const auto editorOpen = [&list] {
    QWidget* focused = QApplication::focusWidget();
    return focused != nullptr && focused != &list && list.isAncestorOf(focused);
  };
  list.setFocus();
  list.setCurrentItem(list.topLevelItem(1), 1);
  QTest::keyClick(list.viewport(), Qt::Key_F2);
  QVERIFY(!editorOpen());
  list.setCurrentItem(list.topLevelItem(1), 0);
  QTest::keyClick(list.viewport(), Qt::Key_F2);
  QVERIFY(editorOpen());
}

void MainWindowTest::escapedErrorIsShownAndTheLoopGoesOn() {
  UseLoopbackHosts();
  path_->DuringEcho([](std::size_t) { throw std::runtime_error("modelled failure"); });
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // The reaction is set up before the click because the message box blocks: click() does not
  // return until the box has been closed.
  WhenModalOpens([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY(box != nullptr);
    title = box->windowTitle();
    text = box->text();
    icon = box->icon();
    box->button(QMessageBox::Ok)->click();
  });
  // click() runs the handler as a plain call, not as an event. The checks below are reached only
  // if the error was caught before it could leave that call.
  frm_->Button1->click();
  QCOMPARE(title, ApplicationTitle());
  // The message gains a full stop because it has none. The text in
  // errorOfAnyEventIsCaughtWhereItIsDispatched already ends with an exclamation mark and is shown
  // unchanged.
  QCOMPARE(text, QStringLiteral("modelled failure."));
  QCOMPARE(icon, QMessageBox::Critical);
  // What the handler wrote before the error stays.
  QCOMPARE(RowTexts(*frm_->lsvPingLines, 0), QStringList{"1500"});
  QVERIFY(frm_->isVisible());

  // An empty function removes the failing hook. The default rule then answers even 1500 bytes, and
  // the search concludes at once that the flag is not honoured.
  path_->DuringEcho({});
  QTest::mouseClick(frm_->Button1, Qt::LeftButton);
  QCOMPARE(RowTexts(*frm_->lsvPingLines, 0),
           (QStringList{"1500", "Server doesn't honour don't fragment bit. Use 576", "OK"}));
  // The error left no handler marked as running: a close takes effect at once.
  frm_->close();
  QVERIFY(!frm_->isVisible());
}

void MainWindowTest::errorOfAnyEventIsCaughtWhereItIsDispatched() {
  FailingReceiver receiver;
  QStringList shown;
  const auto closeEachBox = [&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    QVERIFY(box != nullptr);
    shown << box->windowTitle() + u'|' + box->text();
    box->button(QMessageBox::Ok)->click();
  };
  for (int event = 1; event <= 2; ++event) {  // the loop goes on to the next event
    WhenModalOpens(closeEachBox);
    QCoreApplication::postEvent(&receiver, new QEvent(FailingReceiver::kFailing));
    // The macro keeps processing events until the box has been shown and closed. The failing event
    // is delivered during this wait, so the error arises in event dispatch and not in a call from
    // the test.
    QTRY_COMPARE(shown.size(), event);
    QCOMPARE(receiver.handled, event);
  }
  QCOMPARE(shown[0], ApplicationTitle() + QStringLiteral("|Stop right there!"));
}

void MainWindowTest::exitWhenIdleEndsTheProgram() {
  const int exitCode = RunEventLoop([this] {
    frm_->Help2->trigger();  // an open help window does not keep the program up
    frm_->Close1->trigger();
  });
  // 0 means the loop ended through the program's own exit; the guard timer would have given 99.
  QCOMPARE(exitCode, 0);
  QVERIFY(!frm_->isVisible());
}

void MainWindowTest::closeDuringAMeasurementWaitsForItsEnd_data() {
  QTest::addColumn<bool>("benchmark");
  QTest::addColumn<int>("echoes");
  // The exit is requested during the third echo, yet all ten steps must run. The search needs one
  // echo, because the default path answers the first size and that settles it.
  QTest::newRow("File > Exit during a benchmark step") << true << 10;
  QTest::newRow("window closed as a search starts") << false << 1;
}

void MainWindowTest::closeDuringAMeasurementWaitsForItsEnd() {
  QFETCH(bool, benchmark);
  QFETCH(int, echoes);
  UseLoopbackHosts();
  bool loopEnding = false;
  // The signal is sent as the loop is about to end. Watching it catches a loop that was told to
  // quit while the window still looks open.
  connect(qApp, &QCoreApplication::aboutToQuit, this, [&loopEnding] { loopEnding = true; });
  QList<bool> upDuringEchoes;
  path_->DuringEcho([&](std::size_t echo) {
    upDuringEchoes << (frm_->isVisible() && !loopEnding);
    if (benchmark && echo == 2)
      PostTrigger(frm_->Close1);
  });
  const int exitCode = RunEventLoop([&] {
    if (!benchmark) {
      // Pending when the search processes events before its first probe.
      QCoreApplication::postEvent(frm_.get(), new QCloseEvent);
    }
    QTest::mouseClick(benchmark ? frm_->btnStart : frm_->Button1, Qt::LeftButton);
  });
  // The slot refers to a local variable of this function, while the application and the test
  // object live on. Left connected, it would write to a dead variable when a later loop ends.
  disconnect(qApp, &QCoreApplication::aboutToQuit, this, nullptr);
  QCOMPARE(exitCode, 0);
  // This checks two things at once: the number of echoes sent, and that the window was up and the
  // loop running during each of them.
  QCOMPARE(upDuringEchoes, QList<bool>(echoes, true));
  QCOMPARE((benchmark ? frm_->lsvStats : frm_->lsvPingLines)->topLevelItemCount(), echoes);
  QVERIFY(!frm_->isVisible());
}

void MainWindowTest::aboutBoxFromTheMenu() {
  QString caption;
  WhenModalOpens([&](QWidget* modal) {
    auto* box = qobject_cast<TAboutBox*>(modal);
    QVERIFY(box != nullptr);
    caption = box->windowTitle();
    box->OKButton->click();
  });
  frm_->About1->trigger();
  QCOMPARE(caption, QStringLiteral("About ") + ApplicationTitle());
  // An object given to deleteLater() is deleted only when such events are delivered, so they are
  // sent here by hand. Otherwise a box already due for deletion would still be listed as a window
  // below.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (QWidget* window : QApplication::topLevelWidgets()) {
    QVERIFY(qobject_cast<TAboutBox*>(window) == nullptr);
  }
}

void MainWindowTest::helpOpensAtContents() {
  frm_->Help2->trigger();
  quarnel::HelpWindow* help = HelpViewer();
  QVERIFY(help != nullptr);
  QVERIFY(help->isVisible());
  const QUrl source = help->findChild<QTextBrowser*>()->source();
  QCOMPARE(source.toLocalFile(), QString::fromUtf8(kHelpFile));
  QCOMPARE(source.fragment(), QStringLiteral("contents"));
  // A text browser accepts a fragment that the page does not define, so the URL alone does not
  // prove the target exists. The document's text fragments are searched for an anchor with that
  // name.
  bool hasContentsAnchor = false;
  for (QTextBlock block = help->findChild<QTextBrowser*>()->document()->begin(); block.isValid();
       block = block.next()) {
    for (auto fragment = block.begin(); !fragment.atEnd(); ++fragment) {
      hasContentsAnchor |= fragment.fragment().charFormat().anchorNames().contains("contents");
    }
  }
  QVERIFY(hasContentsAnchor);
  QVERIFY(
      help->findChild<QTextBrowser*>()->toPlainText().contains(QStringLiteral("ping_group_range")));
  QVERIFY(QApplication::activeModalWidget() == nullptr);

  help->close();
  frm_->Help2->trigger();
  QCOMPARE(HelpViewer(), help);  // one viewer, reused
  QVERIFY(help->isVisible());
}

void MainWindowTest::helpWithAMissingFileReportsInTheViewer() {
  auto& application = *static_cast<quarnel::QuarnelApplication*>(qApp);
  const QString missing = QStringLiteral("/nonexistent/quarnel/Quarnel.html");
  application.HelpFile = missing;
  // A viewer from an earlier test may still exist, hidden or not, and is left out of the count.
  // The comparison with windowsBefore + 1 then holds in either case, and an additional window such
  // as a message box would break it.
  const int windowsBefore = QApplication::topLevelWidgets().size() - (HelpViewer() ? 1 : 0);
  frm_->Help2->trigger();
  QCoreApplication::processEvents();
  quarnel::HelpWindow* help = HelpViewer();
  QVERIFY(help != nullptr && help->isVisible());
  QVERIFY(help->findChild<QTextBrowser*>()->toPlainText().contains(missing));
  QVERIFY(QApplication::activeModalWidget() == nullptr);
  QCOMPARE(QApplication::topLevelWidgets().size(), windowsBefore + 1);
  // The viewer recovers once the file is there again.
  application.HelpFile = QString::fromUtf8(kHelpFile);
  frm_->Help2->trigger();
  QVERIFY(!help->findChild<QTextBrowser*>()->toPlainText().contains(missing));
}

void MainWindowTest::borderIsFixedButMaximizeGrowsListsAndStrips() {
  TfrmMain& frm = *frm_;
  const QSize designed = frm.size();
  frm.resize(designed + QSize(200, 150));
  // The window may take the new size for a moment before it goes back, so the check is repeated
  // until the designed size is restored.
  QTRY_COMPARE(frm.size(), designed);

  // These are noted before the window is maximized, to show that the edits and buttons keep their
  // place and size while the lists and strips around them grow.
  const QRect hostBox = frm.edIpAddr->geometry();
  const QRect startButton = frm.btnStart->geometry();
  const QRect steps = frm.nedSteps->geometry();
  frm.showMaximized();
  QTRY_VERIFY(frm.PageControl1->width() > TfrmMain::kClientSize.width() + 100);
  QCoreApplication::processEvents();
  QCOMPARE(frm.PageControl1->geometry(), frm.centralWidget()->geometry());
  QCOMPARE(frm.PageControl1->size(), frm.size() - QSize(0, frm.MainMenu->height()));
  QCOMPARE(frm.pnlQuarnel1->width(), frm.tabQuarnel->width());
  QCOMPARE(frm.pnlQuarnel1->height(), 33);
  // The list starts right below the strip, which is 33 high, and takes up the rest of the page. On
  // the benchmark page the same holds with 105.
  QCOMPARE(frm.lsvPingLines->geometry(),
           QRect(0, 33, frm.tabQuarnel->width(), frm.tabQuarnel->height() - 33));
  QCOMPARE(frm.edIpAddr->geometry(), hostBox);
  frm.PageControl1->setCurrentWidget(frm.TabBenchMark);
  QCoreApplication::processEvents();
  QCOMPARE(frm.pnlSpeed2->width(), frm.TabBenchMark->width());
  QCOMPARE(frm.lsvStats->geometry(),
           QRect(0, 105, frm.TabBenchMark->width(), frm.TabBenchMark->height() - 105));
  QCOMPARE(frm.btnStart->geometry(), startButton);
  QCOMPARE(frm.nedSteps->geometry(), steps);

  frm.showNormal();
  QTRY_COMPARE(frm.size(), designed);
}

// Without a mouse, F10 is the way to the menus; it adds no shortcut to them.
void MainWindowTest::f10OpensTheMenuBarFromAnyControl() {
  TfrmMain& frm = *frm_;
  frm.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&frm));
  for (QWidget* control :
       std::initializer_list<QWidget*>{frm.edIpAddr, frm.lsvPingLines, frm.PageControl1}) {
    control->setFocus();
    // The tab widget passes its focus on to an inner widget, so focus on a descendant of the
    // control is accepted too.
    QTRY_VERIFY(control->hasFocus() || control->isAncestorOf(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10);
    QTRY_VERIFY2(frm.File1->isVisible(), qPrintable(control->objectName()));
    QCOMPARE(frm.MainMenu->activeAction(), frm.File1->menuAction());
    // The arrows lead on to the other menus, Enter runs an item.
    QTest::keyClick(frm.File1, Qt::Key_Right);
    QTRY_VERIFY(frm.Help1->isVisible());
    QTest::keyClick(frm.Help1, Qt::Key_Escape);
    QTRY_VERIFY(!frm.Help1->isVisible());
    // The first Escape closes the menu and this one takes the menu bar out of keyboard use. The
    // next control then starts with no active menu, and an open one cannot be left over from the
    // last round.
    QTest::keyClick(frm.MainMenu, Qt::Key_Escape);
    QTRY_VERIFY(frm.MainMenu->activeAction() == nullptr);
  }
  for (const QAction* item : frm.findChildren<QAction*>())
    QVERIFY2(item->shortcut().isEmpty(), qPrintable(item->text()));
}

// The text is measured as another address than it reads: the window says
// which, on the host box and on the rows.
void MainWindowTest::aHostTextThatIsNotItsAddressIsExplained() {
  TfrmMain& frm = *frm_;
  frm.edIpAddr->setCurrentText(QStringLiteral("010.070.003.002"));
  frm.btnFindClick();
  QVERIFY(frm.lsvPingLines->topLevelItemCount() > 0);
  const QString said = QStringLiteral("010.070.003.002 is 8.56.3.2");
  QCOMPARE(Plain(frm.edIpAddr->toolTip()), said);
  QCOMPARE(Plain(frm.lsvPingLines->topLevelItem(0)->toolTip(0)), said);

  // This address reads the same as it is measured, so neither the box nor the row may carry an
  // explanation.
  frm.cmbBenchMark->setCurrentText(QStringLiteral("127.0.0.1"));
  frm.nedSteps->setText(QStringLiteral("1"));
  frm.StartBenchmark();
  QCOMPARE(Plain(frm.cmbBenchMark->toolTip()), QString());
  QCOMPARE(Plain(frm.lsvStats->topLevelItem(0)->toolTip(0)), QString());
}

int main(int argc, char* argv[]) {
  // The tests cast qApp to this class, so the application has to be of this type and not a plain
  // QApplication. It is made before the test object and the windows, as Qt requires for widgets.
  quarnel::QuarnelApplication application(argc, argv);
  application.HelpFile = QString::fromUtf8(kHelpFile);
  MainWindowTest test;
  // The result is the exit code of the test program: 0 when all tests passed.
  return QTest::qExec(&test, argc, argv);
}

#include "tst_main_window.moc"
