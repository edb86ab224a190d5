// The path window as a user meets it, over a modelled path in real time:
// runs, Stop, closing, Copy and Save, link speeds, the menu item and the
// keyboard.
#include <sys/resource.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>
#include <QTreeWidget>
#include <cerrno>
#include <csignal>

#include "ModalDialogs.h"
#include "ModelPath.h"
#include "ModelShapes.h"
#include "RealTimeModelEngine.h"
#include "pathtext/LinkSpeedText.h"
#include "pathtext/PathText.h"
#include "pathtext/ProbeTable.h"
#include "rules/ProberPath.h"
#include "ui/MainWindow.h"
#include "ui/QuarnelApplication.h"
#include "ui/WindowPlacement.h"
#include "ui/path/PathPicture.h"
#include "ui/path/PathWindow.h"
#include "ui/path/PathWindowMenu.h"
#include "widgets/AppTitle.h"

using quarnel::PathPicture;
using quarnel::PathWindow;
using quarnel::testing::ModelPathShape;
using quarnel::testing::NarrowAt;
using quarnel::testing::RealTimeModelEngine;
using quarnel::testing::WithLinkSpeeds;
using Kind = PathPicture::Part::Kind;
using quarnel::testing::WhenModalOpens;

namespace {

template <class T>
T* Child(QWidget& window, const char* name) {
  T* child = window.findChild<T*>(QString::fromLatin1(name));
  if (child == nullptr)
    qFatal("no child %s", name);
  return child;
}

QStringList RowTexts(const QTreeWidgetItem& row) {
  QStringList texts;
  for (int column = 0; column < row.columnCount(); ++column)
    texts << row.text(column);
  return texts;
}

// A window on a modelled path, shown.
// `shape` with every link `delay` long: its probes stay in flight for a
// round trip of 8 links, long enough for a test to act while they do.
ModelPathShape Slowed(ModelPathShape shape, std::chrono::milliseconds delay) {
  for (auto& router : shape.routers)
    router.delay = delay;
  shape.last_delay = delay;
  return shape;
}

struct Fixture {
  explicit Fixture(ModelPathShape shape)
      : engine(std::move(shape)),
        window(engine, {QStringLiteral("10.0.0.10"), QStringLiteral("www.kernel.org")}) {
    window.show();
  }
  QPushButton* Start() { return Child<QPushButton>(window, "btnStart"); }
  QTreeWidget* Probes() { return Child<QTreeWidget>(window, "lsvProbes"); }
  QString Verdict() { return Child<QLabel>(window, "lblVerdict")->text(); }
  PathPicture* Picture() { return Child<PathPicture>(window, "picture"); }
  QCheckBox* SpeedsBox() { return Child<QCheckBox>(window, "chkSpeeds"); }
  QLabel* SpeedsLine() { return Child<QLabel>(window, "lblSpeeds"); }
  std::string Saved() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("path.json"));
    QString error;
    if (!window.SaveReportTo(file, &error))
      qFatal("cannot save: %s", qPrintable(error));
    QFile saved(file);
    if (!saved.open(QIODevice::ReadOnly))
      qFatal("cannot read what was saved");
    return saved.readAll().toStdString();
  }
  bool RunToEnd() {
    QSignalSpy ended(&window, &PathWindow::RunEnded);
    QTest::mouseClick(Start(), Qt::LeftButton);
    return ended.wait(20000);
  }

  RealTimeModelEngine engine;
  PathWindow window;
};

// Holds the process's file size limit at `bytes` while it lives; a write
// beyond it fails with EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_signal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_signal_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_signal_)(int) = SIG_DFL;
};

qsizetype Lines(const std::string& text) {
  return static_cast<qsizetype>(std::count(text.begin(), text.end(), '\n'));
}

// Narrowed at hop 3 (1400 bytes), and the link into hop 2 carries 2 Mbit/s:
// the bottleneck lies on the stretch from this host to the narrowing hop.
ModelPathShape SlowSecondLink() {
  return WithLinkSpeeds(NarrowAt(2, 1400), 2, 2e6);
}

const PathPicture::Part* FindPart(const PathPicture& picture, Kind kind) {
  for (const PathPicture::Part& part : picture.Parts()) {
    if (part.kind == kind)
      return &part;
  }
  return nullptr;
}

}  // namespace

class PathWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void aRunGrowsFromStartToItsVerdict();
  void aLinkLocalAddressWithoutItsInterfaceIsExplained();
  void stopDuringARunCancelsWhatIsOutstanding();
  void closingDuringARunStopsIt();
  void theMainWindowTakesItsPathWindowWithIt();
  void copyGivesTheCommandLinesTextAndSaveItsJson();
  void ctrlCCopiesTheSelectedRowsUnderTheirHeader();
  void aProbeWithoutAnAnswerShowsNoTime();
  void anUnreachableHostAndNoPermissionHaveHeadlinesOfTheirOwn();
  void atItsSmallestItWrapsAndNeverResizesItself();
  void itOpensWithTheHostLastUsedInEitherWindow();
  void placesBesideTheMainWindowWithinTheScreen_data();
  void placesBesideTheMainWindowWithinTheScreen();
  void aWindowTooLargeForTheScreenIsFittedIntoIt();
  void saveAsksForAFileAndACancelWritesNothing();
  void aHostThatCannotBeFoundSaysSo();
  void aSilentHostIsAdvisedOnlyWhatTheWindowCanDo();
  void aBoundTheHostNeverConfirmedIsAdvisedNothing();
  void withoutAnIcmpSocketItSaysHowToAllowOne();
  void theMenuItemOpensOneWindowBesideTheMenus();
  void keyboardAloneRunsIt();
  void linkSpeedsGoOnAfterTheVerdictAndNameTheBottleneck();
  void stopDuringTheLinkSpeedsKeepsTheVerdictAndWhatWasFound();
  void withLinkSpeedsOffNothingChanges();
  void probesGoWithTheProtocolAndPortChosen();
};

void PathWindowTest::aRunGrowsFromStartToItsVerdict() {
  Fixture f(NarrowAt(2, 1400));
  QCOMPARE(f.Start()->text(), QStringLiteral("Start"));
  // What the table and the picture show whenever a probe is added.
  QList<int> rows_seen;
  QList<int> parts_seen;
  QSignalSpy ended(&f.window, &PathWindow::RunEnded);
  connect(f.Probes()->model(), &QAbstractItemModel::rowsInserted, this, [&] {
    rows_seen << f.Probes()->topLevelItemCount();
    parts_seen << static_cast<int>(f.Picture()->Parts().size());
  });
  QTest::mouseClick(f.Start(), Qt::LeftButton);
  // The click returns at once: the run goes on from the event loop.
  QVERIFY(f.window.Running());
  QCOMPARE(f.Start()->text(), QStringLiteral("Stop"));
  QVERIFY(ended.wait(20000));

  QVERIFY(!f.window.Running());
  QCOMPARE(f.Start()->text(), QStringLiteral("Start"));
  const quarnel::path::PathReport* report = f.window.Report();
  QVERIFY(report != nullptr);
  QCOMPARE(report->verdict.kind, quarnel::path::VerdictKind::kPathMtu);
  QCOMPARE(f.Verdict(), QStringLiteral("Path MTU 1400 bytes"));
  QVERIFY2(f.window.windowTitle().contains(quarnel::ApplicationTitle()),
           qPrintable(f.window.windowTitle()));
  const QString advice = Child<QLabel>(f.window, "lblAdvice")->text();
  QVERIFY2(advice.contains(QStringLiteral("TCP MSS 1360")) &&
               advice.contains(QStringLiteral("WireGuard 1340")),
           qPrintable(advice));
  QCOMPARE(Child<QLabel>(f.window, "lblDetails")->text(),
           QString::fromStdString(
               quarnel::pathtext::ReportText(*report, quarnel::pathtext::Reader::kWindow))
               .trimmed());
  // The commands to type stand in a box of their own, whole and selectable.
  auto* commands = Child<QLabel>(f.window, "txtCommands");
  QVERIFY(commands->isVisible());
  const QString typed = f.window.CommandsText();
  QCOMPARE(typed.split(QLatin1Char('\n')).value(0),
           QStringLiteral("ip link set dev eth0 mtu 1400"));
  QVERIFY(typed.contains(QStringLiteral("\nMTU = 1340\n")));
  // Shown whole, each command a paragraph of its own that wraps.
  QCOMPARE(QTextDocumentFragment::fromHtml(commands->text()).toPlainText(), typed);
  QVERIFY(commands->wordWrap());
  QApplication::clipboard()->clear();
  QTest::mouseClick(Child<QPushButton>(f.window, "btnCopyCommands"), Qt::LeftButton);
  QCOMPARE(QApplication::clipboard()->text(), typed + QLatin1Char('\n'));
  QCOMPARE(f.engine.Outstanding(), 0u);

  // The table has a row per probe, in the order they were sent.
  QCOMPARE(f.Probes()->topLevelItemCount(), static_cast<int>(report->probes.size()));
  bool reply_seen = false;
  for (int i = 0; i < f.Probes()->topLevelItemCount(); ++i) {
    const QStringList cells = RowTexts(*f.Probes()->topLevelItem(i));
    QCOMPARE(cells[0].section(QLatin1Char(' '), 0, 0),
             QString::number(report->probes[static_cast<std::size_t>(i)].packet_size));
    if (cells[1] == QStringLiteral("reply")) {
      reply_seen = true;
      // Milliseconds with a fraction, the hop and who answered.
      QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d{3}$")).match(cells[2]).hasMatch(),
               qPrintable(cells[2]));
      QCOMPARE(cells[3], QStringLiteral("4"));
      QCOMPARE(cells[4], QStringLiteral("10.0.0.10"));
    }
  }
  QVERIFY(reply_seen);
  QVERIFY(!RowTexts(*f.Probes()->topLevelItem(0)).contains(QStringLiteral("waiting")));

  // The table and the picture grew while the probes came back: the
  // narrowing hop was drawn only once its report had come.
  QVERIFY(rows_seen.size() > 2);
  QVERIFY(std::is_sorted(rows_seen.begin(), rows_seen.end()));
  QVERIFY(parts_seen.front() < static_cast<int>(f.Picture()->Parts().size()));
  const PathPicture::Part* narrowing = FindPart(*f.Picture(), Kind::kNarrowing);
  QVERIFY(narrowing != nullptr);
  QVERIFY(narrowing->highlighted);
  QVERIFY(narrowing->texts.contains(QStringLiteral("10.0.0.3")));
}

void PathWindowTest::stopDuringARunCancelsWhatIsOutstanding() {
  // A black hole: its silent probes keep the run going for seconds.
  Fixture f(Slowed(NarrowAt(2, 1400, false), std::chrono::milliseconds(10)));
  QTest::mouseClick(f.Start(), Qt::LeftButton);
  // More rows than the list shows: it follows them to the last one, also
  // once the window is made smaller.
  QTreeWidget& list = *f.Probes();
  QTRY_VERIFY(list.topLevelItemCount() > 12);
  f.window.resize(f.window.width(), f.window.height() - 60);
  QTRY_VERIFY(list.topLevelItemCount() > 20 && f.engine.Outstanding() > 0);
  QVERIFY(list.verticalScrollBar()->maximum() > 0);
  QTRY_VERIFY(list.viewport()->rect().contains(
      list.visualItemRect(list.topLevelItem(list.topLevelItemCount() - 1))));
  QSignalSpy ended(&f.window, &PathWindow::RunEnded);
  QTest::mouseClick(f.Start(), Qt::LeftButton);
  QCOMPARE(ended.count(), 1);
  QVERIFY(!f.window.Running());
  QCOMPARE(f.Start()->text(), QStringLiteral("Start"));
  QCOMPARE(f.Verdict(), QStringLiteral("Stopped"));
  QCOMPARE(f.engine.Outstanding(), 0u);
  QVERIFY(f.engine.Model().Cancelled() > 0);
  // Nothing more comes of the run.
  const std::size_t sent = f.engine.Model().Wire().size();
  const int rows = f.Probes()->topLevelItemCount();
  QTest::qWait(300);
  QCOMPARE(f.engine.Model().Wire().size(), sent);
  QCOMPARE(f.Probes()->topLevelItemCount(), rows);
  QCOMPARE(ended.count(), 1);
  // And a new run starts afresh.
  QTest::mouseClick(f.Start(), Qt::LeftButton);
  QCOMPARE(f.Start()->text(), QStringLiteral("Stop"));
  QTRY_VERIFY(f.engine.Model().Wire().size() > sent);
}

void PathWindowTest::closingDuringARunStopsIt() {
  Fixture f(Slowed(NarrowAt(2, 1400, false), std::chrono::milliseconds(30)));
  QTest::mouseClick(f.Start(), Qt::LeftButton);
  QTRY_VERIFY(f.engine.Outstanding() > 0);
  QVERIFY(f.window.close());
  QVERIFY(!f.window.isVisible());
  QVERIFY(!f.window.Running());
  QCOMPARE(f.engine.Outstanding(), 0u);
  const std::size_t sent = f.engine.Model().Wire().size();
  QTest::qWait(300);
  QCOMPARE(f.engine.Model().Wire().size(), sent);
}

void PathWindowTest::theMainWindowTakesItsPathWindowWithIt() {
  RealTimeModelEngine engine(Slowed(NarrowAt(2, 1400, false), std::chrono::milliseconds(30)));
  {
    quarnel::testing::ModelPath pings(quarnel::testing::LimitedPath(1372));
    quarnel::TfrmMain frm(pings);
    frm.show();
    PathWindow& window = quarnel::ShowPathWindow(frm, engine, *frm.edIpAddr);
    window.findChild<QComboBox*>(QStringLiteral("cmbHost"))->setCurrentText("10.0.0.10");
    window.StartOrStop();
    QTRY_VERIFY(engine.Outstanding() > 0);
  }
  QCOMPARE(engine.Outstanding(), 0u);
}

void PathWindowTest::copyGivesTheCommandLinesTextAndSaveItsJson() {
  Fixture f(NarrowAt(2, 1400));
  auto* copy = Child<QPushButton>(f.window, "btnCopy");
  auto* save = Child<QPushButton>(f.window, "btnSave");
  QVERIFY(!copy->isEnabled() && !save->isEnabled());
  QVERIFY(f.RunToEnd());
  QVERIFY(copy->isEnabled() && save->isEnabled());
  const quarnel::path::PathReport& report = *f.window.Report();

  QApplication::clipboard()->clear();
  QTest::mouseClick(copy, Qt::LeftButton);
  // The command line's text, then every probe as the table has it.
  const QString copied = QApplication::clipboard()->text();
  QCOMPARE(copied, QString::fromStdString(quarnel::pathtext::ReportText(report) + "\n" +
                                          quarnel::pathtext::ProbeTable(report)));
  QVERIFY(copied.contains(QStringLiteral("Packet (bytes)\tOutcome\tTime (ms)\tHop\tFrom\n")));
  QCOMPARE(copied.count(QLatin1Char('\n')),
           static_cast<qsizetype>(Lines(quarnel::pathtext::ReportText(report)) + 2 +
                                  report.probes.size()));

  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("path.json"));
  QString error;
  QVERIFY2(f.window.SaveReportTo(file, &error), qPrintable(error));
  QFile saved(file);
  QVERIFY(saved.open(QIODevice::ReadOnly));
  QCOMPARE(saved.readAll().toStdString(), quarnel::pathtext::ReportJson(report) + "\n");

  // A place that cannot be written says why, and leaves nothing behind.
  const QString nowhere = dir.filePath(QStringLiteral("missing/path.json"));
  QVERIFY(!f.window.SaveReportTo(nowhere, &error));
  QVERIFY(!error.isEmpty());
  QVERIFY(!QFile::exists(nowhere));

  // A write the system cuts short (a full disk; here the file size limit) is
  // no save: nothing half written takes the name.
  const QString cut = dir.filePath(QStringLiteral("cut.json"));
  {
    FileSizeLimit limit(64);
    QVERIFY(!f.window.SaveReportTo(cut, &error));
  }
  QVERIFY(!error.isEmpty());
  QVERIFY(!QFile::exists(cut));
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("path.json")});
}

void PathWindowTest::saveAsksForAFileAndACancelWritesNothing() {
  Fixture f(NarrowAt(2, 1400));
  QVERIFY(f.RunToEnd());
  QString proposed;
  WhenModalOpens([&](QWidget* dialog) {
    if (auto* edit = dialog->findChild<QLineEdit*>())
      proposed = edit->text();
    static_cast<QDialog*>(dialog)->reject();
  });
  QTest::mouseClick(Child<QPushButton>(f.window, "btnSave"), Qt::LeftButton);
  QVERIFY2(proposed.startsWith(QStringLiteral("path-10.0.0.10")), qPrintable(proposed));
}

void PathWindowTest::aHostThatCannotBeFoundSaysSo() {
  Fixture f(NarrowAt(2, 1400));
  auto* host = Child<QComboBox>(f.window, "cmbHost");
  // A text that no lookup is asked about: a bare scope is no host.
  host->setCurrentText(QStringLiteral("%"));
  QVERIFY(f.RunToEnd());
  QCOMPARE(f.Verdict(), QStringLiteral("Cannot find %"));
  QCOMPARE(f.engine.Model().Wire().size(), 0u);
  // An empty box names no host at all, rather than finding nothing.
  host->setCurrentText(QString());
  QVERIFY(f.RunToEnd());
  QCOMPARE(f.Verdict(), QStringLiteral("No host"));
  QVERIFY(f.window.Report() == nullptr);
  QVERIFY(!Child<QPushButton>(f.window, "btnCopy")->isEnabled());
  QCOMPARE(f.engine.Model().Wire().size(), 0u);
  QCOMPARE(f.Start()->text(), QStringLiteral("Start"));
}

void PathWindowTest::aSilentHostIsAdvisedOnlyWhatTheWindowCanDo() {
  // Nothing answers, not even the routers; echoes alone, as no other
  // protocol would fare better.
  ModelPathShape silent = NarrowAt(2, 1400);
  silent.destination_answers = false;
  for (quarnel::testing::ModelRouter& router : silent.routers) {
    router.answers_time_exceeded = false;
    router.reports_too_big = false;
  }
  Fixture f(silent);
  Child<QComboBox>(f.window, "cmbProtocol")->setCurrentIndex(1);
  QVERIFY(f.RunToEnd());
  QCOMPARE(f.window.Report()->verdict.kind, quarnel::path::VerdictKind::kNoAnswer);
  // The window has no --timeout to make longer; the other advice stays.
  const QString details = Child<QLabel>(f.window, "lblDetails")->text();
  QVERIFY2(!details.contains(QStringLiteral("--timeout")), qPrintable(details));
  QVERIFY2(details.contains(QStringLiteral("try: another host on the same path")),
           qPrintable(details));
  // Copy still gives the command line's text, word for word.
  QTest::mouseClick(Child<QPushButton>(f.window, "btnCopy"), Qt::LeftButton);
  QVERIFY(QGuiApplication::clipboard()->text().contains(QStringLiteral("a longer --timeout")));
}

void PathWindowTest::aBoundTheHostNeverConfirmedIsAdvisedNothing() {
  // The routers report, the host answers nothing: at most 1400 bytes, which
  // nothing is to be set to (echoes alone, as the other protocols would
  // fare no better here).
  ModelPathShape silent = NarrowAt(2, 1400);
  silent.destination_answers = false;
  Fixture f(silent);
  Child<QComboBox>(f.window, "cmbProtocol")->setCurrentIndex(1);
  QVERIFY(f.RunToEnd());
  QCOMPARE(f.window.Report()->verdict.kind, quarnel::path::VerdictKind::kDestinationSilent);
  QVERIFY2(f.Verdict().startsWith(QStringLiteral("At most 1400 bytes")), qPrintable(f.Verdict()));
  const QString advice = Child<QLabel>(f.window, "lblAdvice")->text();
  QVERIFY2(!advice.contains(QStringLiteral("MTU")), qPrintable(advice));
  QVERIFY2(f.window.CommandsText().isEmpty(), qPrintable(f.window.CommandsText()));
  QVERIFY(!Child<QLabel>(f.window, "txtCommands")->isVisible());
}

void PathWindowTest::withoutAnIcmpSocketItSaysHowToAllowOne() {
  Fixture f(NarrowAt(2, 1400));
  f.engine.Model().RefuseSockets(EPERM);
  QVERIFY(f.RunToEnd());
  QCOMPARE(f.window.Report()->verdict.reason, quarnel::path::NoAnswerReason::kNoSocket);
  QCOMPARE(f.Verdict(), QStringLiteral("Cannot send echoes: no ICMP socket"));
  const QString advice = Child<QLabel>(f.window, "lblAdvice")->text();
  QVERIFY2(advice.contains(QStringLiteral("ping_group_range")) &&
               advice.contains(QStringLiteral("setcap cap_net_raw+ep ") +
                               QString::fromUtf8(quarnel::InstalledProberPath())) &&
               advice.contains(QStringLiteral("run ") + QCoreApplication::applicationFilePath()),
           qPrintable(advice));
}

void PathWindowTest::theMenuItemOpensOneWindowBesideTheMenus() {
  quarnel::testing::ModelPath pings(quarnel::testing::LimitedPath(1372));
  quarnel::TfrmMain frm(pings);
  frm.show();
  const QList<QAction*> bar = frm.MainMenu->actions();
  QCOMPARE(bar.size(), 3);
  QCOMPARE(bar[0], frm.File1->menuAction());
  QCOMPARE(bar[1], frm.Help1->menuAction());
  QAction* item = bar[2];
  QCOMPARE(item->text(), QStringLiteral("Path"));
  QVERIFY(item->menu() == nullptr);
  QVERIFY(item->shortcut().isEmpty());

  item->trigger();
  item->trigger();
  const QList<PathWindow*> windows =
      frm.findChildren<PathWindow*>(QString(), Qt::FindDirectChildrenOnly);
  QCOMPARE(windows.size(), 1);
  PathWindow& window = *windows.front();
  QVERIFY(window.isVisible());
  QVERIFY(window.isWindow());
  QCOMPARE(window.windowModality(), Qt::NonModal);
  QVERIFY(!window.testAttribute(Qt::WA_QuitOnClose));
  auto* host = Child<QComboBox>(window, "cmbHost");
  QCOMPARE(host->count(), frm.edIpAddr->count());
  for (int i = 0; i < host->count(); ++i)
    QCOMPARE(host->itemText(i), frm.edIpAddr->itemText(i));
  QCOMPARE(host->currentText(), frm.edIpAddr->currentText());
  // The main window goes on reacting while it is open.
  QVERIFY(frm.Button1->isEnabled());
  window.close();
  item->trigger();
  QCOMPARE(frm.findChildren<PathWindow*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
  QVERIFY(window.isVisible());
}

void PathWindowTest::ctrlCCopiesTheSelectedRowsUnderTheirHeader() {
  Fixture f(NarrowAt(2, 1400));
  QVERIFY(f.RunToEnd());
  QTreeWidget& list = *f.Probes();
  QVERIFY(list.topLevelItemCount() > 3);
  list.setFocus();
  list.topLevelItem(0)->setSelected(true);
  list.topLevelItem(2)->setSelected(true);
  QApplication::clipboard()->clear();
  QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
  const QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'));
  QCOMPARE(lines.size(), 4);  // the header, two rows, and the last newline
  QCOMPARE(lines[0], QStringLiteral("Packet (bytes)\tOutcome\tTime (ms)\tHop\tFrom"));
  QCOMPARE(lines[1], RowTexts(*list.topLevelItem(0)).join(QLatin1Char('\t')));
  QCOMPARE(lines[2], RowTexts(*list.topLevelItem(2)).join(QLatin1Char('\t')));
  QCOMPARE(lines[3], QString());
  // The unit stands in the header.
  QCOMPARE(list.headerItem()->text(0), QStringLiteral("Packet (bytes)"));
}

void PathWindowTest::aProbeWithoutAnAnswerShowsNoTime() {
  // A black hole: many probes draw nothing before their deadline.
  Fixture f(NarrowAt(2, 1400, false));
  QVERIFY(f.RunToEnd());
  int lost = 0;
  for (int i = 0; i < f.Probes()->topLevelItemCount(); ++i) {
    const QStringList cells = RowTexts(*f.Probes()->topLevelItem(i));
    if (cells[1] == QStringLiteral("no answer")) {
      ++lost;
      QCOMPARE(cells[2], QString());
    } else if (cells[1] == QStringLiteral("reply")) {
      QVERIFY(!cells[2].isEmpty());
    }
  }
  QVERIFY(lost > 0);
}

// No echo can leave for fe80::1 without its interface: the window says how to
// give it, in ping's words, and sends nothing.
void PathWindowTest::aLinkLocalAddressWithoutItsInterfaceIsExplained() {
  Fixture f(NarrowAt(2, 1400));
  Child<QComboBox>(f.window, "cmbHost")->setCurrentText(QStringLiteral("fe80::1"));
  QVERIFY(f.RunToEnd());
  QCOMPARE(f.Verdict(), QStringLiteral("Cannot probe fe80::1"));
  QVERIFY(Child<QLabel>(f.window, "lblDetails")
              ->text()
              .contains(QStringLiteral("use: address%<ifname|scope-id>")));
  QCOMPARE(f.engine.Outstanding(), 0u);
  QVERIFY(f.window.Report() == nullptr);
}

void PathWindowTest::anUnreachableHostAndNoPermissionHaveHeadlinesOfTheirOwn() {
  ModelPathShape shape = NarrowAt(2, 1400);
  shape.routers[1].unreachable = true;
  Fixture f(shape);
  QVERIFY(f.RunToEnd());
  QCOMPARE(f.window.Report()->verdict.kind, quarnel::path::VerdictKind::kUnreachable);
  QCOMPARE(f.Verdict(), QStringLiteral("Unreachable: 10.0.0.2 reports no way there"));
  const PathPicture::Part* reporter = FindPart(*f.Picture(), Kind::kReporter);
  QVERIFY(reporter != nullptr);
  QVERIFY(reporter->texts.contains(QStringLiteral("10.0.0.2")));
  // Its hop where the run learnt it, from the short TTL that ran out there
  // (the verdict does not wait for that answer, so a busy machine may end the
  // run before it), and never a wrong one.
  QVERIFY(!reporter->texts.contains(QStringLiteral("hop 1")) &&
          !reporter->texts.contains(QStringLiteral("hop 3")));
  QVERIFY(!Child<QLabel>(f.window, "txtCommands")->isVisible());
}

void PathWindowTest::atItsSmallestItWrapsAndNeverResizesItself() {
  Fixture f(NarrowAt(2, 1400));
  f.window.resize(f.window.minimumSizeHint());
  QVERIFY(QTest::qWaitForWindowExposed(&f.window));
  const QSize before = f.window.size();
  QVERIFY(f.RunToEnd());
  QTest::qWait(50);
  QCOMPARE(f.window.size(), before);
  // Every text is whole: as wide as the room it has, and tall enough for
  // the lines it wraps into.
  const QWidget* room = Child<QScrollArea>(f.window, "scrVerdict")->viewport();
  for (const char* name : {"lblVerdict", "lblAdvice", "lblDetails"}) {
    const QLabel* label = Child<QLabel>(f.window, name);
    QVERIFY2(label->width() <= room->width(), name);
    QVERIFY2(label->height() >= label->heightForWidth(label->width()), name);
  }
  // The details wrap: they take more lines than the text has.
  const QLabel* details = Child<QLabel>(f.window, "lblDetails");
  const auto lines = details->text().count(QLatin1Char('\n')) + 1;
  QVERIFY(details->height() > (lines + 1) * details->fontMetrics().lineSpacing());
}

void PathWindowTest::itOpensWithTheHostLastUsedInEitherWindow() {
  RealTimeModelEngine engine(NarrowAt(2, 1400));
  quarnel::testing::ModelPath pings(quarnel::testing::LimitedPath(1372));
  quarnel::TfrmMain frm(pings);
  frm.show();
  // Typed on the first page: the path window proposes it.
  frm.edIpAddr->setCurrentText(QStringLiteral("10.57.3.2"));
  PathWindow& window = quarnel::ShowPathWindow(frm, engine, *frm.edIpAddr);
  auto* host = Child<QComboBox>(window, "cmbHost");
  QCOMPARE(host->currentText(), QStringLiteral("10.57.3.2"));
  // Used in the path window last: it stays when the window comes back.
  host->setCurrentText(QStringLiteral("10.0.0.10"));
  QSignalSpy ended(&window, &PathWindow::RunEnded);
  window.StartOrStop();
  QVERIFY(ended.wait(20000));
  window.close();
  quarnel::ShowPathWindow(frm, engine, *frm.edIpAddr);
  QCOMPARE(host->currentText(), QStringLiteral("10.0.0.10"));
  // Then another on the first page, and the path window follows it.
  window.close();
  frm.edIpAddr->setCurrentText(QStringLiteral("www.kernel.org"));
  quarnel::ShowPathWindow(frm, engine, *frm.edIpAddr);
  QCOMPARE(host->currentText(), QStringLiteral("www.kernel.org"));
}

void PathWindowTest::placesBesideTheMainWindowWithinTheScreen_data() {
  QTest::addColumn<QRect>("available");
  QTest::addColumn<QRect>("owner");
  QTest::addColumn<QRect>("expected");  // the frame's corner and the window's size
  // A window that wants 720x560 and takes no less than 360x380, in frames
  // of 4 pixels round and a 24-pixel title bar.
  QTest::newRow("room on the right")
      << QRect(0, 0, 1920, 1080) << QRect(100, 100, 403, 377) << QRect(511, 100, 720, 560);
  QTest::newRow("more room on the left")
      << QRect(0, 0, 1920, 1080) << QRect(1400, 100, 403, 377) << QRect(664, 100, 720, 560);
  // A centred main window on a 1600-pixel screen: narrowed to fit beside.
  QTest::newRow("narrowed to fit")
      << QRect(0, 0, 1600, 1000) << QRect(598, 300, 403, 377) << QRect(1009, 300, 583, 560);
  // Scale 2 on a 1600x1000 screen: 800x500, less a panel; as tall as it may be.
  QTest::newRow("taller than the screen")
      << QRect(0, 0, 800, 476) << QRect(0, 0, 403, 377) << QRect(411, 0, 381, 448);
  // No room beside: centred on the area, within it.
  QTest::newRow("no room") << QRect(0, 0, 800, 600) << QRect(200, 100, 403, 377)
                           << QRect(36, 6, 720, 560);
}

void PathWindowTest::placesBesideTheMainWindowWithinTheScreen() {
  QFETCH(QRect, available);
  QFETCH(QRect, owner);
  QFETCH(QRect, expected);
  const QMargins frame(4, 24, 4, 4);
  const quarnel::Placement placement =
      quarnel::PlaceBeside(available, owner, frame, QSize(720, 560), QSize(360, 380));
  QCOMPARE(QRect(placement.frame_top_left, placement.size), expected);
  const QRect outer(placement.frame_top_left,
                    placement.size.grownBy(QMargins(0, 0, frame.left() + frame.right(),
                                                    frame.top() + frame.bottom())));
  QVERIFY(available.contains(outer));
}

void PathWindowTest::aWindowTooLargeForTheScreenIsFittedIntoIt() {
  // 560x480 with a 24-pixel title bar on 800x500: shorter, and moved in.
  const quarnel::Placement fitted =
      quarnel::FitWithin(QRect(0, 0, 800, 500), QMargins(4, 24, 4, 4), QPoint(300, 40),
                         QSize(560, 480), QSize(100, 100));
  QCOMPARE(QRect(fitted.frame_top_left, fitted.size), QRect(232, 0, 560, 472));
  // One that fits stays where it is.
  const quarnel::Placement kept =
      quarnel::FitWithin(QRect(0, 0, 1600, 1000), QMargins(4, 24, 4, 4), QPoint(300, 40),
                         QSize(560, 480), QSize(100, 100));
  QCOMPARE(QRect(kept.frame_top_left, kept.size), QRect(300, 40, 560, 480));
}

void PathWindowTest::keyboardAloneRunsIt() {
  Fixture f(NarrowAt(2, 1400));
  QApplication::setActiveWindow(&f.window);
  QVERIFY(QTest::qWaitForWindowActive(&f.window));
  auto* host = Child<QComboBox>(f.window, "cmbHost");
  host->setFocus();
  QTRY_VERIFY(host->hasFocus());
  // Enter in the host box starts.
  QSignalSpy ended(&f.window, &PathWindow::RunEnded);
  QTest::keyClick(host, Qt::Key_Return);
  QVERIFY(f.window.Running());
  QVERIFY(ended.wait(20000));
  // Tab goes host, Start, Link speeds, what probes, their port, the verdict's texts, the commands
  // and their button, the probes, Copy, Save, Close, and round again.
  QStringList order;
  for (int i = 0; i < 13; ++i) {
    order << QApplication::focusWidget()->objectName();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  QCOMPARE(order, (QStringList{"cmbHost", "btnStart", "chkSpeeds", "cmbProtocol", "edtPort",
                               "scrVerdict", "txtCommands", "btnCopyCommands", "lsvProbes",
                               "btnCopy", "btnSave", "btnClose", "cmbHost"}));
  // Alt+L ticks Link speeds (as a click would, a moment later), and again
  // clears it.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::AltModifier);
  QTRY_VERIFY(f.SpeedsBox()->isChecked());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_L, Qt::AltModifier);
  QTRY_VERIFY(!f.SpeedsBox()->isChecked());
  // Enter on the focused Start starts, as Space does.
  f.Start()->setFocus();
  QTRY_VERIFY(f.Start()->hasFocus());
  QTest::keyClick(f.Start(), Qt::Key_Return);
  QVERIFY(f.window.Running());
  QVERIFY(ended.wait(20000));
  // Escape closes.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  QVERIFY(!f.window.isVisible());
}

void PathWindowTest::linkSpeedsGoOnAfterTheVerdictAndNameTheBottleneck() {
  using quarnel::path::SpeedPhase;
  Fixture f(SlowSecondLink());
  QVERIFY(!f.SpeedsBox()->isChecked());
  QTest::mouseClick(f.SpeedsBox(), Qt::LeftButton);
  QVERIFY(f.SpeedsBox()->isChecked());
  QSignalSpy ended(&f.window, &PathWindow::RunEnded);
  QTest::mouseClick(f.Start(), Qt::LeftButton);
  // A run measures what it was started with.
  QVERIFY(!f.SpeedsBox()->isEnabled());

  // The verdict first, then the speeds, all in one run.
  QTRY_VERIFY_WITH_TIMEOUT(f.window.Speeds() != nullptr, 20000);
  QCOMPARE(f.Verdict(), QStringLiteral("Path MTU 1400 bytes"));
  QVERIFY(ended.isEmpty());
  QVERIFY(f.window.Running());
  QCOMPARE(f.Start()->text(), QStringLiteral("Stop"));
  QVERIFY(f.SpeedsLine()->isVisible());
  QVERIFY2(f.SpeedsLine()->text().startsWith(QStringLiteral("Link speeds: ")),
           qPrintable(f.SpeedsLine()->text()));
  QVERIFY(ended.wait(30000));
  QCOMPARE(ended.count(), 1);
  QVERIFY(f.SpeedsBox()->isEnabled());
  QCOMPARE(f.Start()->text(), QStringLiteral("Start"));
  QCOMPARE(f.engine.Outstanding(), 0u);

  const quarnel::path::PathReport& report = *f.window.Report();
  const quarnel::path::LinkSpeedReport& speeds = *f.window.Speeds();
  QCOMPARE(speeds.phase, SpeedPhase::kDone);
  QVERIFY(speeds.bottleneck.has_value());
  QCOMPARE(speeds.bottleneck->ttl, 2);
  // The verdict area names it.
  QCOMPARE(f.Verdict(), QStringLiteral("Path MTU 1400 bytes"));
  const QString named = f.SpeedsLine()->text();
  QCOMPARE(named, QString::fromStdString(quarnel::pathtext::BottleneckText(speeds)));
  QVERIFY2(named.contains(QStringLiteral("hop 2 (10.0.0.2)")), qPrintable(named));
  QVERIFY(
      Child<QLabel>(f.window, "lblDetails")
          ->text()
          .endsWith(QString::fromStdString(quarnel::pathtext::LinkSpeedText(speeds)).trimmed()));

  // The picture: every stretch has a speed, and only the one holding the
  // slow link is marked, with the measured figure.
  std::vector<const PathPicture::Part*> links;
  for (const PathPicture::Part& part : f.Picture()->Parts()) {
    if (part.kind == Kind::kLink || part.kind == Kind::kUnknownLink)
      links.push_back(&part);
  }
  // This host - hops 1, 2 and 3 - the destination.
  QCOMPARE(links.size(), std::size_t{4});
  for (std::size_t i = 0; i < links.size(); ++i) {
    QVERIFY2(links[i]->speed_text >= 0, qPrintable(links[i]->texts.join(QLatin1Char('|'))));
    QCOMPARE(links[i]->bottleneck, i == 1);
  }
  const PathPicture::Part& slow = *links[1];
  const QString label = slow.texts[slow.speed_text];
  QCOMPARE(label, QString::fromStdString(quarnel::pathtext::StretchSpeedOf(speeds, 1, 2).label));
  QVERIFY2(label.endsWith(QStringLiteral(" Mbit/s")) && !label.startsWith(QLatin1Char('>')),
           qPrintable(label));
  QVERIFY(slow.toolTip.contains(named));
  QVERIFY(f.Picture()->accessibleDescription().contains(label));

  // The table has the speed probes after the diagnosis's, in the same
  // words; Copy and Save carry them as the command line's --speed does.
  QTreeWidget& list = *f.Probes();
  QCOMPARE(list.topLevelItemCount(), static_cast<int>(report.probes.size() + speeds.probes.size()));
  for (const std::size_t i : {std::size_t{0}, speeds.probes.size() - 1}) {
    const quarnel::pathtext::ProbeRow cells =
        quarnel::pathtext::SpeedProbeCells(speeds.probes[i], speeds);
    const QStringList shown =
        RowTexts(*list.topLevelItem(static_cast<int>(report.probes.size() + i)));
    for (std::size_t column = 0; column < cells.size(); ++column)
      QCOMPARE(shown.value(static_cast<qsizetype>(column)), QString::fromStdString(cells[column]));
  }
  QApplication::clipboard()->clear();
  QTest::mouseClick(Child<QPushButton>(f.window, "btnCopy"), Qt::LeftButton);
  const std::string copied = QApplication::clipboard()->text().toStdString();
  const std::string expected = quarnel::pathtext::ReportText(report) + "\n" +
                               quarnel::pathtext::LinkSpeedText(speeds) + "\n" +
                               quarnel::pathtext::ProbeTable(report, speeds);
  // Compared whole, but only where they part is shown: the table is long.
  const auto parted = std::mismatch(copied.begin(), copied.end(), expected.begin(), expected.end());
  QVERIFY2(
      copied == expected,
      qPrintable(QString::fromStdString(std::string(parted.first, copied.end()).substr(0, 200))));
  const std::string json = f.Saved();
  QCOMPARE(json, quarnel::pathtext::ReportJson(report, speeds) + "\n");
  QVERIFY(json.find("\"bottleneck\": {") != std::string::npos);
}

void PathWindowTest::stopDuringTheLinkSpeedsKeepsTheVerdictAndWhatWasFound() {
  using quarnel::path::SpeedPhase;
  Fixture f(SlowSecondLink());
  f.SpeedsBox()->setChecked(true);
  QTest::mouseClick(f.Start(), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(f.window.Speeds() != nullptr &&
                               f.window.Speeds()->phase == SpeedPhase::kMeasuring &&
                               f.engine.Outstanding() > 0,
                           20000);
  QSignalSpy ended(&f.window, &PathWindow::RunEnded);
  QTest::mouseClick(f.Start(), Qt::LeftButton);
  QCOMPARE(ended.count(), 1);
  QVERIFY(!f.window.Running());
  QCOMPARE(f.engine.Outstanding(), 0u);
  QCOMPARE(f.window.Speeds()->phase, SpeedPhase::kStopped);
  // The diagnosis had its verdict; only the speeds were cut short.
  QCOMPARE(f.Verdict(), QStringLiteral("Path MTU 1400 bytes"));
  QCOMPARE(f.SpeedsLine()->text(),
           QString::fromStdString(quarnel::pathtext::BottleneckText(*f.window.Speeds())));
  // No row waits for an answer that will not come.
  QTreeWidget& list = *f.Probes();
  for (int i = 0; i < list.topLevelItemCount(); ++i)
    QVERIFY(list.topLevelItem(i)->text(1) != QStringLiteral("waiting"));
  const std::size_t sent = f.engine.Model().Wire().size();
  QTest::qWait(300);
  QCOMPARE(f.engine.Model().Wire().size(), sent);
  QCOMPARE(ended.count(), 1);
}

void PathWindowTest::withLinkSpeedsOffNothingChanges() {
  Fixture f(SlowSecondLink());
  QVERIFY(f.RunToEnd());
  const quarnel::path::PathReport& report = *f.window.Report();
  QCOMPARE(f.Verdict(), QStringLiteral("Path MTU 1400 bytes"));
  QVERIFY(f.window.Speeds() == nullptr);
  QVERIFY(!f.SpeedsLine()->isVisible());
  // The run ended at the verdict: no probe on the wire but the diagnosis's.
  const auto sent =
      std::count_if(report.probes.begin(), report.probes.end(),
                    [](const quarnel::path::ProbeRecord& probe) { return probe.sent; });
  QCOMPARE(f.engine.Model().Wire().size(), static_cast<std::size_t>(sent));
  QCOMPARE(f.Probes()->topLevelItemCount(), static_cast<int>(report.probes.size()));
  for (const PathPicture::Part& part : f.Picture()->Parts())
    QVERIFY(part.speed_text < 0 && !part.bottleneck);
  QCOMPARE(Child<QLabel>(f.window, "lblDetails")->text(),
           QString::fromStdString(
               quarnel::pathtext::ReportText(report, quarnel::pathtext::Reader::kWindow))
               .trimmed());
  QCOMPARE(f.Saved(), quarnel::pathtext::ReportJson(report) + "\n");
}

void PathWindowTest::probesGoWithTheProtocolAndPortChosen() {
  // A host that drops echoes and answers UDP, behind a router that narrows.
  ModelPathShape shape = NarrowAt(1, 1400);
  shape.answers_echoes = false;
  Fixture f(shape);
  auto* protocol = Child<QComboBox>(f.window, "cmbProtocol");
  auto* port = Child<QLineEdit>(f.window, "edtPort");
  protocol->setCurrentIndex(protocol->findText(QStringLiteral("UDP")));
  port->setText(QStringLiteral("53"));
  QSignalSpy ended(&f.window, &PathWindow::RunEnded);
  QTest::mouseClick(f.Start(), Qt::LeftButton);
  // What a run probes with is fixed at its start.
  QVERIFY(!protocol->isEnabled() && !port->isEnabled());
  QVERIFY(ended.wait(20000));
  QVERIFY(protocol->isEnabled() && port->isEnabled());
  QCOMPARE(f.Verdict(), QStringLiteral("Path MTU 1400 bytes"));
  QVERIFY(!f.engine.Model().Wire().empty());
  for (const quarnel::EchoRequest& sent : f.engine.Model().Wire())
    QVERIFY(sent.protocol == quarnel::ProbeProtocol::kUdp && sent.port == 53);
  // ICMP has no port: one given is not sent, and the field is off.
  protocol->setCurrentIndex(protocol->findText(QStringLiteral("ICMP")));
  QVERIFY(!port->isEnabled());
  Fixture echoes(NarrowAt(1, 1400));
  Child<QComboBox>(echoes.window, "cmbProtocol")->setCurrentIndex(1);
  Child<QLineEdit>(echoes.window, "edtPort")->setText(QStringLiteral("53"));
  QVERIFY(echoes.RunToEnd());
  for (const quarnel::EchoRequest& sent : echoes.engine.Model().Wire())
    QVERIFY(sent.protocol == quarnel::ProbeProtocol::kIcmp && sent.port == 0);
}

int main(int argc, char* argv[]) {
  quarnel::QuarnelApplication application(argc, argv);
  PathWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_path_window.moc"
