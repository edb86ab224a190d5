#include "ui/IcmpUnit.h"

#include <QCloseEvent>

#include "measure/Benchmark.h"
#include "measure/MtuSearch.h"
#include "measure/StatusDescription.h"
#include "ui/About.h"
#include "ui/PathWindowMenu.h"
#include "ui/QuarnelApplication.h"
#include "ui/StatusOfCell.h"
#include "ui/WindowCentring.h"
#include "ui/WindowFont.h"

namespace quarnel {

TfrmMain* frmMain = nullptr;

// Marks a handler as running for the close rule of closeEvent().
class TfrmMain::HandlerScope {
 public:
  explicit HandlerScope(TfrmMain& window) : window_(window) { ++window_.running_handlers_; }
  ~HandlerScope() {
    if (--window_.running_handlers_ == 0 && window_.close_requested_) {
      window_.close_requested_ = false;
      window_.close();
    }
  }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

 private:
  TfrmMain& window_;
};

TfrmMain::TfrmMain(QWidget* parent) : QMainWindow(parent) {
  setupUi(this);
  AddPathWindowItem(*this, *MainMenu, *edIpAddr);
  setFont(WindowFont());
  lsvPingLines->SetColumnWidths({50, 250, 50});
  lsvStats->SetColumnWidths({30, 40, 50, 120, 100});
  // The focus order of the controls that take focus from the keyboard. It
  // starts at the page control's tab bar, which takes the page control's
  // focus, so it is set here rather than in the layout.
  QWidget* previous =
      PageControl1->focusProxy() != nullptr ? PageControl1->focusProxy() : PageControl1;
  for (QWidget* next :
       std::initializer_list<QWidget*>{edIpAddr, Button1, lsvPingLines, nedSteps, nedPacket,
                                       cmbBenchMark, btnStart, lsvStats}) {
    setTabOrder(previous, next);
    previous = next;
  }
  updSteps->setAssociate(nedSteps);
  UpDown1->setAssociate(nedPacket);
  // Labels grow to the right to fit their text at the font actually used.
  for (QWidget* strip : {static_cast<QWidget*>(pnlQuarnel1), pnlSpeed2}) {
    for (auto* label : strip->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
      label->adjustSize();
    }
  }
  ensurePolished();
  designed_ = QSize(kClientSize.width(), kClientSize.height() + MainMenu->sizeHint().height());
  setMinimumSize(designed_);
  resize(designed_);
}

ReportListView* TfrmMain::List(ResultList list) const {
  return list == ResultList::PingLines ? lsvPingLines : lsvStats;
}

void TfrmMain::RemoveAllRows(ResultList list) {
  ReportListView* view = List(list);
  view->clear();
  view->PaintNow();
}

std::size_t TfrmMain::AppendRow(ResultList list, const std::string& caption) {
  ReportListView* view = List(list);
  QTreeWidgetItem& row = view->AppendRow(QString::fromStdString(caption));
  row.setFlags(row.flags() | Qt::ItemIsEditable);
  view->PaintNow();
  return static_cast<std::size_t>(view->topLevelItemCount() - 1);
}

void TfrmMain::AddCell(ResultList list, std::size_t row, const std::string& text) {
  ReportListView* view = List(list);
  if (row >= static_cast<std::size_t>(view->topLevelItemCount()))
    return;
  QTreeWidgetItem& item = *view->topLevelItem(static_cast<int>(row));
  const int column = item.columnCount();
  item.setText(column, QString::fromStdString(text));
  ExplainStatus(list, item, column);
  view->PaintNow();
}

void TfrmMain::ExplainStatus(ResultList list, QTreeWidgetItem& row, int column) {
  std::optional<std::int32_t> status;
  if (list == ResultList::PingLines && (column == 1 || column == 2)) {
    // Both the "Action" and the "Result" cell report the probe of the row.
    status = StatusOfSearchAction(row.text(1).toStdString());
  } else if (list == ResultList::Stats && column == 4) {
    status = StatusOfBenchmarkStatus(row.text(4).toStdString());
  }
  if (status) {
    const std::string description =
        list == ResultList::Stats ? DescribeBenchmarkStatus(*status) : DescribeStatus(*status);
    row.setToolTip(column,
                   QStringLiteral("%1: %2").arg(*status).arg(QString::fromStdString(description)));
  }
}

std::string TfrmMain::HostText(HostBox box) {
  const QComboBox* combo = box == HostBox::IpAddr ? edIpAddr : cmbBenchMark;
  return combo->currentText().toStdString();
}

std::string TfrmMain::StartCaption() {
  return btnStart->text().toStdString();
}

void TfrmMain::SetStartCaption(const std::string& caption) {
  btnStart->setText(QString::fromStdString(caption));
  // Like every change a measurement makes, painted now: the probe that follows
  // holds the thread, and the caption tells what a click will do.
  btnStart->repaint();
}

void TfrmMain::SetTotal(TotalLabel label, const std::string& text) {
  QLabel* target = label == TotalLabel::Sent   ? lblsent
                   : label == TotalLabel::Time ? lbltime
                                               : lblTrough;
  target->setText(QString::fromStdString(text));
  target->adjustSize();
  target->repaint();
}

std::int32_t TfrmMain::NumericValue(NumericInput input) {
  return (input == NumericInput::Steps ? nedSteps : nedPacket)->Value();
}

void TfrmMain::ProcessPendingEvents() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

template <class Body>
void TfrmMain::RunHandler(Body&& body) {
  const HandlerScope running(*this);
  QuarnelApplication::RunShowingErrors(body);
}

void TfrmMain::btnFindClick() {
  RunHandler([this] { FindMtu(*this); });
}

void TfrmMain::btnCloseClick() {
  RunHandler([this] { close(); });
}

void TfrmMain::About1Click() {
  RunHandler([] { ShowAboutBox(); });
}

void TfrmMain::Help2Click() {
  RunHandler([] {
    if (auto* application = qobject_cast<QuarnelApplication*>(QCoreApplication::instance())) {
      application->ShowHelp(QStringLiteral("contents"));
    }
  });
}

void TfrmMain::StartBenchmark() {
  RunHandler([this] { quarnel::StartBenchmark(*this, FStopBenchmark); });
}

void TfrmMain::closeEvent(QCloseEvent* event) {
  if (running_handlers_ > 0) {
    close_requested_ = true;
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

void TfrmMain::showEvent(QShowEvent* event) {
  if (!placed_) {
    placed_ = true;
    CentreOuterWindow(*this);
  }
  QMainWindow::showEvent(event);
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // The border cannot be dragged, but maximizing is allowed: the size is
  // brought back once the window manager has told its state.
  QMetaObject::invokeMethod(this, &TfrmMain::KeepDesignedSize, Qt::QueuedConnection);
}

void TfrmMain::KeepDesignedSize() {
  if (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
    return;
  if (size() != designed_)
    resize(designed_);
}

}  // namespace quarnel
