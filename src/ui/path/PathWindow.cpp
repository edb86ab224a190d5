#include "ui/path/PathWindow.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScrollBar>
#include <QShortcut>
#include <QtConcurrent/QtConcurrentRun>

#include "pathtext/AdviceCommands.h"
#include "pathtext/LinkSpeedText.h"
#include "pathtext/PathText.h"
#include "pathtext/ProbeTable.h"
#include "pathtext/ScopeHint.h"
#include "probe/address/HostLookup.h"
#include "probe/choice/EngineChoice.h"
#include "rules/PermissionHint.h"
#include "ui/QuarnelApplication.h"
#include "ui/path/PathRun.h"
#include "ui/path/PathWords.h"
#include "ui_PathWindow.h"
#include "widgets/AppTitle.h"
#include "widgets/EnterPressesButtons.h"
#include "widgets/RowsText.h"
#include "widgets/ToolTips.h"
#include "widgets/WindowFont.h"

namespace quarnel {
namespace {

QString FromStd(const std::string& text) {
  return QString::fromStdString(text);
}

// The probe table's columns as wide as their headers and the cells they
// usually hold, so that none is cut at the window's usual sizes; the last
// one, the address, takes the rest.
void FitProbeColumns(QTreeWidget& list) {
  const QFontMetrics metrics(list.font());
  const int padding = 2 * metrics.averageCharWidth() + 8;
  const std::initializer_list<const char*> widest{
      "1500 (may fragment)", "too big, next hop 1500 bytes", "5000.000", "255", ""};
  int column = 0;
  for (const char* sample : widest) {
    const int header = metrics.horizontalAdvance(list.headerItem()->text(column));
    const int cell = metrics.horizontalAdvance(QString::fromLatin1(sample));
    list.setColumnWidth(column++, std::max(header, cell) + padding);
  }
}

// The commands, one paragraph each, wrapped where the window is narrow and
// set apart from each other.
QString CommandsRichText(const QStringList& commands) {
  QString text;
  for (const QString& command : commands) {
    text += QStringLiteral("<p style=\"margin:0; margin-bottom:4px\">%1</p>")
                .arg(command.toHtmlEscaped());
  }
  return text;
}

}  // namespace

PathWindow::PathWindow(EchoEngine& engine, const QStringList& hosts, QWidget* parent)
    : QWidget(parent, Qt::Window), ui_(std::make_unique<Ui::PathWindow>()), engine_(engine) {
  ui_->setupUi(this);
  setWindowTitle(tr("Path – %1").arg(ApplicationTitle()));
  setFont(WindowFont());
  // Closing the main window ends the program; this one never keeps it up.
  setAttribute(Qt::WA_QuitOnClose, false);
  ui_->cmbHost->addItems(hosts);
  QFont large = ui_->lblVerdict->font();
  large.setPointSizeF(large.pointSizeF() * 2);
  large.setBold(true);
  ui_->lblVerdict->setFont(large);
  for (int column = 0; column < ui_->lsvProbes->columnCount(); ++column) {
    ui_->lsvProbes->headerItem()->setText(
        column, FromStd(pathtext::ProbeHeader()[static_cast<std::size_t>(column)]));
  }
  FitProbeColumns(*ui_->lsvProbes);
  // The picture, the report and the probes share the height; the user moves
  // the handles between them.
  ui_->splitReport->setStretchFactor(0, 2);
  ui_->splitReport->setStretchFactor(1, 3);
  ui_->splitReport->setStretchFactor(2, 2);
  ui_->splitReport->setSizes({170, 250, 150});
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setPointSizeF(font().pointSizeF());
  ui_->txtCommands->setFont(fixed);
  setMinimumSize(kSmallest);
  ui_->lsvProbes->headerItem()->setToolTip(
      0, WrappedTip(tr("The whole IP packet in bytes: the echo's payload and 28 bytes of header "
                       "(48 over IPv6)")));
  ui_->lblSpeeds->setVisible(false);
  ui_->txtCommands->setVisible(false);
  ui_->btnCopyCommands->setVisible(false);
  WrapToolTips(*this);
  LetEnterPressFocusedButtons(*this);
  ui_->lsvProbes->installEventFilter(this);
  ui_->scrVerdict->viewport()->installEventFilter(this);

  connect(ui_->btnStart, &QPushButton::clicked, this, &PathWindow::StartOrStop);
  connect(ui_->btnCopy, &QPushButton::clicked, this, &PathWindow::CopyReport);
  connect(ui_->btnCopyCommands, &QPushButton::clicked, this, &PathWindow::CopyCommands);
  connect(ui_->btnSave, &QPushButton::clicked, this, &PathWindow::SaveReport);
  connect(ui_->btnClose, &QPushButton::clicked, this, &QWidget::close);
  connect(ui_->cmbHost->lineEdit(), &QLineEdit::returnPressed, this, [this] {
    if (!Running())
      StartOrStop();
  });
  connect(&lookup_, &QFutureWatcherBase::finished, this, &PathWindow::Resolved);
  // The probe list follows its last row while it shows it, also when the
  // window or the texts above it change its height; scrolled up, it stays.
  QScrollBar* scroll = ui_->lsvProbes->verticalScrollBar();
  connect(scroll, &QScrollBar::valueChanged, this,
          [this, scroll](int value) { following_ = value == scroll->maximum(); });
  connect(scroll, &QScrollBar::rangeChanged, this, [this, scroll](int, int maximum) {
    if (following_)
      scroll->setValue(maximum);
  });
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, &QWidget::close);
}

// Defined here, where Ui::PathWindow and PathRun are complete types, as the unique_ptr members
// need to delete them.
PathWindow::~PathWindow() {
  // A window that still shows is closed by the QWidget part of its
  // destruction, which hides the list and changes its scroll range: by then
  // this class's members are gone, so none of its handlers may hear it.
  ui_->lsvProbes->verticalScrollBar()->disconnect(this);
}

// The two phases do not overlap: Begin() drops the old run before it sets `resolving_`, and
// Resolved() clears the flag before it makes the new one.
bool PathWindow::Running() const {
  return resolving_ || (run_ && run_->Running());
}

// The pointer leads into the run and is good until the next Begin(), which destroys it; do not
// keep it across a return to the event loop.
const path::PathReport* PathWindow::Report() const {
  return run_ ? &run_->Report() : nullptr;
}

const path::LinkSpeedReport* PathWindow::Speeds() const {
  return run_ ? run_->Speeds() : nullptr;
}

// A click during the lookup counts as Stop too, since Running() is already true then.
void PathWindow::StartOrStop() {
  QuarnelApplication::RunShowingErrors([this] {
    if (Running())
      Stop();
    else
      Begin();
  });
}

void PathWindow::Begin() {
  // The old run goes here, from a click, never from one of its own signals.
  run_.reset();
  ui_->picture->Clear();
  ui_->lsvProbes->clear();
  following_ = true;
  settled_speed_rows_ = 0;
  ui_->lblAdvice->clear();
  ShowSpeeds(nullptr);
  ui_->lblDetails->clear();
  ShowCommands(path::PathReport{});
  ui_->btnCopy->setEnabled(false);
  ui_->btnSave->setEnabled(false);
  looking_up_ = ui_->cmbHost->currentText().trimmed().toStdString();
  emit HostUsed(ui_->cmbHost->currentText());
  ui_->lblVerdict->setText(tr("Looking up %1…").arg(QString::fromStdString(looking_up_)));
  resolving_ = true;
  FitReportHeight();
  ShowRunning(true);
  // A name lookup can take seconds: it runs on a thread of the pool.
  lookup_.setFuture(
      QtConcurrent::run([host = looking_up_] { return ResolveHost(host, FamilyChoice::kAny); }));
}

void PathWindow::Resolved() {
  if (!resolving_)
    return;  // stopped while the lookup ran
  resolving_ = false;
  const std::optional<IpAddress> address = lookup_.result();
  if (!address) {
    if (looking_up_.empty()) {
      ui_->lblVerdict->setText(tr("No host"));
      ui_->lblDetails->setText(tr("Type a host name or an IPv4 or IPv6 address, then Start."));
    } else {
      ui_->lblVerdict->setText(tr("Cannot find %1").arg(QString::fromStdString(looking_up_)));
      ui_->lblDetails->setText(
          tr("The name could not be looked up, or the text is not a host. Check it, or type an "
             "IPv4 or IPv6 address."));
    }
    RunFinished();
    return;
  }
  // No echo can leave for it, and the system would only say "Invalid
  // argument".
  if (const auto hint = pathtext::MissingScopeHint(*address)) {
    ui_->lblVerdict->setText(tr("Cannot probe %1").arg(FromStd(address->ToString())));
    ui_->lblDetails->setText(FromStd(*hint));
    RunFinished();
    return;
  }
  path::DiagnosisRequest request;
  request.host = looking_up_;
  request.address = *address;
  run_ = std::make_unique<PathRun>(engine_, request, ui_->chkSpeeds->isChecked());
  connect(run_.get(), &PathRun::ReportChanged, this, &PathWindow::ShowReport);
  connect(run_.get(), &PathRun::Ended, this, &PathWindow::RunFinished);
  run_->Start();
}

void PathWindow::Stop() {
  if (resolving_) {
    // The lookup is not interrupted; its thread runs to the end and Resolved() drops the result.
    resolving_ = false;
    ui_->lblVerdict->setText(tr("Stopped"));
    RunFinished();
  } else if (run_) {
    // Emits ReportChanged and then Ended, so the window shows the stopped report and RunFinished()
    // has run by the time this returns. A run that has ended already emits nothing.
    run_->Stop();
  }
}

void PathWindow::RunFinished() {
  FitReportHeight();
  ShowRunning(false);
  emit RunEnded();
}

void PathWindow::ShowRunning(bool running) {
  ui_->btnStart->setText(running ? tr("Stop") : tr("Start"));
  // A run measures the speeds or not from its start.
  ui_->chkSpeeds->setEnabled(!running);
}

void PathWindow::ShowReport() {
  const path::PathReport& report = run_->Report();
  ui_->picture->SetReport(report);
  ui_->lblVerdict->setText(VerdictHeadline(report));
  QString tip;
  const path::Verdict& verdict = report.verdict;
  if (verdict.kind == path::VerdictKind::kCannotSend &&
      verdict.reason == path::NoAnswerReason::kNoSocket) {
    // The same three ways as the command line and the pages' tooltips give.
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    ui_->lblAdvice->setText(
        tr("To allow ICMP sockets, %1.")
            .arg(QString::fromStdString(PermissionHint(program, SystemProberTrial()))));
  } else {
    ui_->lblAdvice->setText(AdviceLine(report, &tip));
  }
  ui_->lblAdvice->setToolTip(WrappedTip(tip));
  ui_->lblAdvice->setVisible(!ui_->lblAdvice->text().isEmpty());
  const path::LinkSpeedReport* speeds = run_->Speeds();
  std::string details = pathtext::ReportText(report, pathtext::Reader::kWindow);
  if (speeds != nullptr)
    details += '\n' + pathtext::LinkSpeedText(*speeds);
  ui_->lblDetails->setText(QString::fromStdString(details).trimmed());
  ShowSpeeds(speeds);
  ShowCommands(report);
  ShowProbes(report);
  if (speeds != nullptr)
    ShowSpeedProbes(report.probes.size(), *speeds);
  ui_->btnCopy->setEnabled(true);
  ui_->btnSave->setEnabled(true);
  FitReportHeight();
}

void PathWindow::ShowProbes(const path::PathReport& report) {
  QTreeWidget& list = *ui_->lsvProbes;
  for (std::size_t i = 0; i < report.probes.size(); ++i) {
    const path::ProbeRecord& probe = report.probes[i];
    // Row i belongs to probe i. Existing rows are reused rather than rebuilt, which keeps the
    // user's selection and scroll position while the report grows.
    QTreeWidgetItem* row = i < static_cast<std::size_t>(list.topLevelItemCount())
                               ? list.topLevelItem(static_cast<int>(i))
                               : new QTreeWidgetItem(&list);  // the list owns it
    const pathtext::ProbeRow cells = pathtext::ProbeCells(probe);
    for (std::size_t column = 0; column < cells.size(); ++column) {
      const QString cell = FromStd(cells[column]);
      if (row->text(static_cast<int>(column)) != cell)
        row->setText(static_cast<int>(column), cell);
    }
    row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    row->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
    row->setToolTip(0, ProbePurposeText(probe.purpose));
  }
}

void PathWindow::ShowSpeedProbes(std::size_t first_row, const path::LinkSpeedReport& speeds) {
  QTreeWidget& list = *ui_->lsvProbes;
  // Once the measurement is over, a probe that never finished is final as well.
  const bool over =
      speeds.phase == path::SpeedPhase::kDone || speeds.phase == path::SpeedPhase::kStopped;
  // A finished probe's row does not change, so only the rows from the first
  // probe still out are written again.
  bool settled = true;
  // With 3 rows settled, probe 3 finished, 4 still out and 5 finished, rows 3 to 5 are written and
  // the count becomes 4. The next call starts at row 4 and writes row 5 again too.
  for (std::size_t i = settled_speed_rows_; i < speeds.probes.size(); ++i) {
    const path::SpeedProbe& probe = speeds.probes[i];
    const auto index = static_cast<int>(first_row + i);
    const bool exists = index < list.topLevelItemCount();
    // A new item is appended, so it lands at `index` only because the rows are made in order
    // without gaps.
    QTreeWidgetItem* row =
        exists ? list.topLevelItem(index) : new QTreeWidgetItem(&list);  // the list owns it
    const pathtext::ProbeRow cells = pathtext::SpeedProbeCells(probe, speeds);
    for (std::size_t column = 0; column < cells.size(); ++column) {
      const QString cell = FromStd(cells[column]);
      if (row->text(static_cast<int>(column)) != cell)
        row->setText(static_cast<int>(column), cell);
    }
    if (!exists) {
      row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
      row->setTextAlignment(3, Qt::AlignRight | Qt::AlignVCenter);
      row->setToolTip(0, tr("Sent to measure the link speeds, with TTL %1").arg(probe.ttl));
    }
    // Stays false after the first probe still out, so the count covers an unbroken run of final
    // rows.
    settled = settled && (probe.finished || over);
    if (settled)
      settled_speed_rows_ = i + 1;
  }
}

void PathWindow::ShowSpeeds(const path::LinkSpeedReport* speeds) {
  ui_->picture->SetSpeeds(speeds);
  if (speeds == nullptr) {
    ui_->lblSpeeds->clear();
    ui_->lblSpeeds->setVisible(false);
    return;
  }
  const bool over =
      speeds->phase == path::SpeedPhase::kDone || speeds->phase == path::SpeedPhase::kStopped;
  std::string line;
  // Progress while measuring; at the end the bottleneck, or the whole text where no link was
  // measured and there is none to name.
  if (!over)
    line = pathtext::SpeedProgressLine(*speeds);
  else if (speeds->links.empty())
    line = pathtext::LinkSpeedText(*speeds);
  else
    line = pathtext::BottleneckText(*speeds);
  ui_->lblSpeeds->setText(QString::fromStdString(line).trimmed());
  ui_->lblSpeeds->setVisible(true);
}

void PathWindow::ShowCommands(const path::PathReport& report) {
  QStringList lines;
  QStringList tips;
  for (const pathtext::AdviceCommand& command : pathtext::AdviceCommands(report)) {
    lines << FromStd(command.text);
    tips << FromStd(command.text + ": " + command.where);
  }
  if (lines != commands_) {
    commands_ = lines;
    ui_->txtCommands->setText(CommandsRichText(lines));
    ui_->txtCommands->setToolTip(WrappedTip(tips.join(QLatin1Char('\n'))));
  }
  ui_->txtCommands->setVisible(!lines.isEmpty());
  ui_->btnCopyCommands->setVisible(!lines.isEmpty());
}

QString PathWindow::CommandsText() const {
  return commands_.join(QLatin1Char('\n'));
}

void PathWindow::CopyCommands() {
  QGuiApplication::clipboard()->setText(CommandsText() + QLatin1Char('\n'));
}

void PathWindow::CopyReport() {
  const path::PathReport* report = Report();
  if (report == nullptr)
    return;
  const path::LinkSpeedReport* speeds = Speeds();
  std::string text = pathtext::ReportText(*report);
  if (speeds != nullptr)
    text += '\n' + pathtext::LinkSpeedText(*speeds);
  // The parentheses keep the newline out of the condition, as + and != bind tighter than ?:.
  text += '\n' + (speeds != nullptr ? pathtext::ProbeTable(*report, *speeds)
                                    : pathtext::ProbeTable(*report));
  QGuiApplication::clipboard()->setText(FromStd(text));
}

void PathWindow::CopySelectedProbes() {
  const QString rows = SelectedRowsText(*ui_->lsvProbes);
  if (!rows.isEmpty())
    QGuiApplication::clipboard()->setText(rows);
}

void PathWindow::ProposeHost(const QString& host) {
  if (!Running())
    ui_->cmbHost->setCurrentText(host);
}

void PathWindow::FitReportHeight() {
  // The scroll area sizes wrapped texts by the width they would have
  // without its scroll bar, and then cuts the last line rather than scroll:
  // the texts ask for the height they need at the width they have.
  QWidget& texts = *ui_->verdictTexts;
  const int needed = texts.layout()->heightForWidth(ui_->scrVerdict->viewport()->width());
  if (needed > 0 && texts.minimumHeight() != needed)
    texts.setMinimumHeight(needed);
}

bool PathWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == ui_->scrVerdict->viewport()) {
    if (event->type() == QEvent::Resize)
      FitReportHeight();
    return QWidget::eventFilter(watched, event);
  }
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
    return QWidget::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  if (watched == ui_->lsvProbes && key->matches(QKeySequence::Copy)) {
    // The view would take the override and copy the one current cell.
    event->accept();
    if (event->type() == QEvent::KeyPress)
      CopySelectedProbes();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

bool PathWindow::SaveReportTo(const QString& file, QString* error) const {
  const path::PathReport* report = Report();
  // `error` must not be null: each failure writes to it. On success it is left as it was.
  if (report == nullptr) {
    *error = tr("There is no report to save.");
    return false;
  }
  // Writes to a temporary file that takes the place of `file` in commit(), so a failed save leaves
  // an existing file as it was.
  QSaveFile out(file);
  const path::LinkSpeedReport* speeds = Speeds();
  const std::string json =
      (speeds != nullptr ? pathtext::ReportJson(*report, *speeds) : pathtext::ReportJson(*report)) +
      "\n";
  // Unbuffered, so that the write itself says when the disk is full: a
  // buffered write would fail only inside commit(), which then still puts the
  // empty or cut-short file in place and reports success.
  if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
    *error = out.errorString();
    return false;
  }
  const qint64 size = static_cast<qint64>(json.size());
  const qint64 wrote = out.write(json.data(), size);
  // A negative count is an error with a text of its own; a short one, such as 4096 of 10000, may
  // have none, so the counts are given.
  if (wrote != size) {
    *error = wrote < 0 ? out.errorString()
                       : tr("only %1 of %2 bytes could be written").arg(wrote).arg(size);
    out.cancelWriting();
    return false;
  }
  if (!out.commit()) {
    *error = out.errorString();
    return false;
  }
  return true;
}

void PathWindow::SaveReport() {
  QuarnelApplication::RunShowingErrors([this] {
    const path::PathReport* report = Report();
    if (report == nullptr)
      return;
    // Only plain characters of the host go into the proposed file name.
    QString host = QString::fromStdString(report->request.host);
    // The host fe80::1%eth0 proposes path-fe80__1_eth0.json.
    host.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.-]")), QStringLiteral("_"));
    const QString proposed = QDir::home().filePath(QStringLiteral("path-%1.json").arg(host));
    const QString file = QFileDialog::getSaveFileName(this, tr("Save the path report"), proposed,
                                                      tr("JSON (*.json);;All files (*)"));
    // Empty when the dialog was cancelled.
    if (file.isEmpty())
      return;
    QString error;
    // Fetches the report afresh: a run goes on while the dialog is open, so the file holds the
    // state at saving, not at the click.
    if (!SaveReportTo(file, &error))
      QMessageBox::warning(this, windowTitle(), tr("Cannot save %1: %2").arg(file, error));
  });
}

void PathWindow::closeEvent(QCloseEvent* event) {
  // Escape and the Close button come through here as well. Closing hides the window without
  // deleting it, so the stopped run's report is still there when it is shown again.
  if (Running())
    Stop();
  QWidget::closeEvent(event);
}

}  // namespace quarnel
