#include "ui/MainWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenuBar>
#include <QTimer>

#include "measure/Benchmark.h"
#include "measure/MtuSearch.h"
#include "pathtext/ScopeHint.h"
#include "probe/address/IpAddress.h"
#include "probe/address/ip_misc.h"
#include "rules/IcmpStatusCodes.h"
#include "rules/StatusDescription.h"
#include "ui/QuarnelApplication.h"
#include "ui/ReportListView.h"
#include "ui/UpDownButton.h"
#include "ui/path/PathWindowMenu.h"
#include "ui_MainWindow.h"
#include "widgets/About.h"
#include "widgets/DdhNumEd.h"
#include "widgets/EnterPressesButtons.h"
#include "widgets/ToolTips.h"
#include "widgets/WindowCentring.h"
#include "widgets/WindowFont.h"

namespace quarnel {
namespace {

QString AddressText(const IpAddress& address) {
  return QString::fromStdString(address.ToString());
}

// The status and what it means, then who answered or reported where that is
// someone else than the host probed.
QString OutcomeToolTip(const ProbeOutcome& outcome, bool benchmark) {
  const std::string program = QCoreApplication::applicationFilePath().toStdString();
  const bool over_ipv6 = outcome.destination.IsV6();
  const std::string meaning = benchmark
                                  ? DescribeBenchmarkStatus(outcome.status, program, over_ipv6)
                                  : DescribeStatus(outcome.status, program, over_ipv6);
  QString tip = QStringLiteral("%1: %2").arg(outcome.status).arg(QString::fromStdString(meaning));
  if (const auto scope = pathtext::MissingScopeHint(outcome.destination))
    tip += QLatin1Char(' ') + QString::fromStdString(*scope) + QLatin1Char('.');
  // A search's size that times out may be a black hole or plain loss; these
  // rows cannot tell them apart, the path window can.
  if (!benchmark && outcome.status == IP_REQ_TIMED_OUT) {
    tip += QLatin1Char(' ') +
           TfrmMain::tr(
               "Where large echoes time out and small ones are answered, a router may "
               "drop large packets silently (a black hole) or the line may lose them: "
               "Path on the menu bar tells the two apart.");
  }
  if (outcome.replier && !SameHostAddress(*outcome.replier, outcome.destination))
    tip += QStringLiteral(" The reply came from %1.").arg(AddressText(*outcome.replier));
  if (outcome.from_earlier_report) {
    tip += QStringLiteral(" Not sent: %1 reported a next-hop MTU of %2 earlier in this search.")
               .arg(AddressText(*outcome.reporter))
               .arg(outcome.next_hop_mtu);
  } else if (outcome.reporter) {
    tip += QStringLiteral(" Reported by %1").arg(AddressText(*outcome.reporter));
    if (outcome.next_hop_mtu != 0)
      tip += QStringLiteral(", next-hop MTU %1").arg(outcome.next_hop_mtu);
    tip += QLatin1Char('.');
  }
  return WrappedTip(tip);
}

// What a host text stands for, where the text does not spell that address
// out ("010.070.003.002" is 8.56.3.2, a name is what it resolved to); empty
// where it does, and for a text that resolved to nothing.
QString ResolvedNote(const QString& text, const IpAddress& address) {
  const QString spelled = AddressText(address);
  if (address == IpAddress::V4(INADDR_NONE_VALUE) || spelled == text)
    return {};
  return QStringLiteral("%1 is %2").arg(text, spelled);
}

}  // namespace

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

TfrmMain::TfrmMain(IcmpLibrary& library, QWidget* parent)
    : QMainWindow(parent), ui_(std::make_unique<Ui::TfrmMain>()), library_(library) {
  ui_->setupUi(this);
  PageControl1 = ui_->PageControl1;
  tabQuarnel = ui_->tabQuarnel;
  pnlQuarnel1 = ui_->pnlQuarnel1;
  Label8 = ui_->Label8;
  edIpAddr = ui_->edIpAddr;
  Button1 = ui_->Button1;
  lsvPingLines = ui_->lsvPingLines;
  TabBenchMark = ui_->TabBenchMark;
  pnlSpeed2 = ui_->pnlSpeed2;
  nedSteps = ui_->nedSteps;
  updSteps = ui_->updSteps;
  lblSteps = ui_->lblSteps;
  nedPacket = ui_->nedPacket;
  UpDown1 = ui_->UpDown1;
  lblMaxPacket = ui_->lblMaxPacket;
  cmbBenchMark = ui_->cmbBenchMark;
  Label1 = ui_->Label1;
  Label2 = ui_->Label2;
  Label3 = ui_->Label3;
  Label4 = ui_->Label4;
  lblTrough = ui_->lblTrough;
  lbltime = ui_->lbltime;
  lblsent = ui_->lblsent;
  btnStart = ui_->btnStart;
  lsvStats = ui_->lsvStats;
  MainMenu = ui_->MainMenu;
  File1 = ui_->File1;
  Help1 = ui_->Help1;
  Close1 = ui_->Close1;
  Help2 = ui_->Help2;
  About1 = ui_->About1;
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
  refit_.setSingleShot(true);
  refit_.setInterval(kRefitDelayMs);
  connect(&refit_, &QTimer::timeout, this, &TfrmMain::FitSizeConstraints);
  LetEnterPressFocusedButtons(*this);
  WrapToolTips(*this);
  // Every key of the window passes here first, whichever control has it.
  QCoreApplication::instance()->installEventFilter(this);
  ensurePolished();
  designed_ = QSize(kClientSize.width(), kClientSize.height() + MainMenu->sizeHint().height());
  FitSizeConstraints();
}

TfrmMain::~TfrmMain() = default;

ReportListView* TfrmMain::List(ResultList list) const {
  return list == ResultList::PingLines ? lsvPingLines : lsvStats;
}

void TfrmMain::RemoveAllRows(ResultList list) {
  ReportListView* view = List(list);
  view->clear();
  outcomes_[static_cast<std::size_t>(list)].clear();
  view->PaintNow();
}

std::size_t TfrmMain::AppendRow(ResultList list, const std::string& caption) {
  ReportListView* view = List(list);
  QTreeWidgetItem& row = view->AppendRow(QString::fromStdString(caption));
  row.setFlags(row.flags() | Qt::ItemIsEditable);
  view->PaintNow();
  outcomes_[static_cast<std::size_t>(list)].resize(
      static_cast<std::size_t>(view->topLevelItemCount()));
  return static_cast<std::size_t>(view->topLevelItemCount() - 1);
}

void TfrmMain::AddCell(ResultList list, std::size_t row, const std::string& text) {
  ReportListView* view = List(list);
  if (row >= static_cast<std::size_t>(view->topLevelItemCount()))
    return;
  QTreeWidgetItem& item = *view->topLevelItem(static_cast<int>(row));
  const int column = item.columnCount();
  item.setText(column, QString::fromStdString(text));
  ExplainStatus(list, row, item, column);
  view->PaintNow();
}

void TfrmMain::SetRowOutcome(ResultList list, std::size_t row, const ProbeOutcome& outcome) {
  auto& outcomes = outcomes_[static_cast<std::size_t>(list)];
  if (row < outcomes.size())
    outcomes[row] = outcome;
  // The probe has just read the host box and nothing has run since: its text
  // is the one this address stands for.
  QComboBox* box = list == ResultList::PingLines ? edIpAddr : cmbBenchMark;
  const QString said = ResolvedNote(box->currentText(), outcome.destination);
  box->setToolTip(WrappedTip(said));
  ReportListView* view = List(list);
  if (row < static_cast<std::size_t>(view->topLevelItemCount()))
    view->topLevelItem(static_cast<int>(row))->setToolTip(0, WrappedTip(said));
}

void TfrmMain::ExplainStatus(ResultList list, std::size_t row, QTreeWidgetItem& item, int column) {
  // Both the "Action" and the "Result" cell of a search row report its
  // probe; of a benchmark row, the "Status" cell.
  const bool reports = list == ResultList::PingLines ? column == 1 || column == 2 : column == 4;
  const auto& outcomes = outcomes_[static_cast<std::size_t>(list)];
  if (!reports || row >= outcomes.size() || !outcomes[row])
    return;
  item.setToolTip(column, OutcomeToolTip(*outcomes[row], list == ResultList::Stats));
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
  RunHandler([this] { FindMtu(*this, library_); });
}

void TfrmMain::btnCloseClick() {
  RunHandler([this] { close(); });
}

void TfrmMain::About1Click() {
  RunHandler([] { ShowAboutBox(); });
}

void TfrmMain::Help2Click() {
  RunHandler([this] {
    if (auto* application = qobject_cast<QuarnelApplication*>(QCoreApplication::instance())) {
      application->ShowHelp(QStringLiteral("contents"), this);
    }
  });
}

void TfrmMain::StartBenchmark() {
  RunHandler([this] { quarnel::StartBenchmark(*this, FStopBenchmark, library_); });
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
    // The keyboard starts in the first page's host box, where a caret shows
    // it: the tab bar, first in the focus order, draws no focus until a key
    // has moved it.
    edIpAddr->setFocus(Qt::OtherFocusReason);
  }
  QMainWindow::showEvent(event);
}

void TfrmMain::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    const auto old = static_cast<QWindowStateChangeEvent*>(event)->oldState();
    if ((old & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0 && !Enlarged()) {
      restoring_ = true;
      restore_moves_ = 0;
    }
    FitSizeConstraints();
  }
  QMainWindow::changeEvent(event);
}

void TfrmMain::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  // A window manager moves a window it maximizes together with resizing it:
  // only a move at the designed size is a place to come back to.
  if (!placed_ || Enlarged() || size() != designed_)
    return;
  if (!restoring_) {
    normal_corner_ = geometry().topLeft();
  } else if (geometry().topLeft() != normal_corner_ && restore_moves_ < kRestoreMoves) {
    // The frame the window manager gives back may differ from the one it
    // had while maximized, and it may come later: moved again, by the
    // frame it now has.
    ++restore_moves_;
    MoveBack();
  }
}

void TfrmMain::MoveBack() {
  move(normal_corner_ - (geometry().topLeft() - frameGeometry().topLeft()));
  refit_.start();
}

bool TfrmMain::Enlarged() const {
  return (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) != 0;
}

void TfrmMain::FitSizeConstraints() {
  // The border cannot be dragged, but maximizing is allowed. A window
  // manager reads a window whose smallest and largest sizes agree as one it
  // may not maximize either, so the largest size stays open, and any other
  // size outside the maximized and full-screen states is taken back.
  setMinimumSize(designed_);
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  if (!Enlarged() && size() != designed_)
    resize(designed_);
  // Back from the maximized state: where it stood before, which a window
  // manager that restores only the size leaves at the screen's corner.
  if (restoring_ && !Enlarged() && placed_) {
    if (geometry().topLeft() != normal_corner_)
      MoveBack();
    else if (!refit_.isActive())
      restoring_ = false;
  }
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // A window manager resizes a window it maximizes before it says that the
  // window is maximized, and takes the state back if the window then asks
  // for another size itself: the size is looked at again only once the
  // resizing has rested a moment.
  if (!Enlarged() && size() != designed_)
    refit_.start();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  // F10 opens the menu bar from wherever the focus is in this window, as on
  // the desktops this window was drawn for; Alt does where the style says so.
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::NoModifier && widget != nullptr &&
        widget->window() == this && !MainMenu->activeAction()) {
      OpenMenuBar();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::OpenMenuBar() {
  MainMenu->setFocus(Qt::MenuBarFocusReason);
  MainMenu->setActiveAction(File1->menuAction());
}

}  // namespace quarnel
