// The path window as a user meets it, over a modelled path in real time:
// runs, Stop, closing, Copy and Save, the menu item and the keyboard.
#include <sys/resource.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <cerrno>
#include <csignal>

#include "ModalDialogs.h"
#include "ModelPath.h"
#include "ModelShapes.h"
#include "RealTimeModelEngine.h"
#include "pathtext/PathText.h"
#include "rules/ProberPath.h"
#include "ui/MainWindow.h"
#include "ui/PathPicture.h"
#include "ui/PathWindow.h"
#include "ui/PathWindowMenu.h"
#include "ui/QuarnelApplication.h"

using quarnel::PathPicture;
using quarnel::PathWindow;
using quarnel::testing::ModelPathShape;
using quarnel::testing::NarrowAt;
using quarnel::testing::RealTimeModelEngine;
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
  void stopDuringARunCancelsWhatIsOutstanding();
  void closingDuringARunStopsIt();
  void theMainWindowTakesItsPathWindowWithIt();
  void copyGivesTheCommandLinesTextAndSaveItsJson();
  void saveAsksForAFileAndACancelWritesNothing();
  void aHostThatCannotBeFoundSaysSo();
  void aSilentHostIsAdvisedOnlyWhatTheWindowCanDo();
  void withoutAnIcmpSocketItSaysHowToAllowOne();
  void theMenuItemOpensOneWindowBesideTheMenus();
  void keyboardAloneRunsIt();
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
  QCOMPARE(f.Verdict(), QStringLiteral("Path MTU 1400"));
  const QString advice = Child<QLabel>(f.window, "lblAdvice")->text();
  QVERIFY2(advice.contains(QStringLiteral("TCP MSS 1360")) &&
               advice.contains(QStringLiteral("WireGuard 1340")),
           qPrintable(advice));
  QCOMPARE(Child<QLabel>(f.window, "lblDetails")->text(),
           QString::fromStdString(quarnel::pathtext::ReportText(*report)).trimmed());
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
  Fixture f(NarrowAt(2, 1400, false));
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
  Fixture f(NarrowAt(2, 1400, false));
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
  RealTimeModelEngine engine(NarrowAt(2, 1400, false));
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
  QCOMPARE(QApplication::clipboard()->text(),
           QString::fromStdString(quarnel::pathtext::ReportText(report)));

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
  ModelPathShape silent = NarrowAt(2, 1400);
  silent.destination_answers = false;
  Fixture f(silent);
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

void PathWindowTest::withoutAnIcmpSocketItSaysHowToAllowOne() {
  Fixture f(NarrowAt(2, 1400));
  f.engine.Model().RefuseSockets(EPERM);
  QVERIFY(f.RunToEnd());
  QCOMPARE(f.window.Report()->verdict.reason, quarnel::path::NoAnswerReason::kNoSocket);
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
  // Tab goes host, Start, the probes, Copy, Save, Close, and round again.
  QStringList order;
  for (int i = 0; i < 7; ++i) {
    order << QApplication::focusWidget()->objectName();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  QCOMPARE(order, (QStringList{"cmbHost", "btnStart", "lsvProbes", "btnCopy", "btnSave", "btnClose",
                               "cmbHost"}));
  // Escape closes.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  QVERIFY(!f.window.isVisible());
}

int main(int argc, char* argv[]) {
  quarnel::QuarnelApplication application(argc, argv);
  PathWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_path_window.moc"
