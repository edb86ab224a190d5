// The main window: the MTU search on the page "Quarnel", the throughput
// benchmark on the page "BenchMark", and the menu. The layout lives in
// MainWindow.ui; this class adds the handlers bound there and gives the
// measurements their window operations on the real widgets.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

#include "measure/WindowOperations.h"
#include "probe/library/IcmpApi.h"

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QTabWidget;
class QTreeWidgetItem;

namespace Ui {
class TfrmMain;
}

namespace quarnel {

class ReportListView;
class TDdhNumEdit;
class UpDownButton;

class TfrmMain : public QMainWindow, public WindowOperations {
  Q_OBJECT

 public:
  // The measurements' echoes go through `library`.
  explicit TfrmMain(IcmpLibrary& library, QWidget* parent = nullptr);
  ~TfrmMain() override;

  // The controls of the layout (owned by the window).
  QTabWidget* PageControl1 = nullptr;
  QWidget* tabQuarnel = nullptr;
  QLabel* pnlQuarnel1 = nullptr;
  QLabel* Label8 = nullptr;
  QComboBox* edIpAddr = nullptr;
  QPushButton* Button1 = nullptr;
  ReportListView* lsvPingLines = nullptr;
  QWidget* TabBenchMark = nullptr;
  QWidget* pnlSpeed2 = nullptr;
  TDdhNumEdit* nedSteps = nullptr;
  UpDownButton* updSteps = nullptr;
  QLabel* lblSteps = nullptr;
  TDdhNumEdit* nedPacket = nullptr;
  UpDownButton* UpDown1 = nullptr;
  QLabel* lblMaxPacket = nullptr;
  QComboBox* cmbBenchMark = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* lblTrough = nullptr;
  QLabel* lbltime = nullptr;
  QLabel* lblsent = nullptr;
  QPushButton* btnStart = nullptr;
  ReportListView* lsvStats = nullptr;
  QMenuBar* MainMenu = nullptr;
  QMenu* File1 = nullptr;
  QMenu* Help1 = nullptr;
  QAction* Close1 = nullptr;
  QAction* Help2 = nullptr;
  QAction* About1 = nullptr;

  // The benchmark's stop request.
  bool FStopBenchmark = false;

  // The client area as laid out: the menu bar comes on top of it.
  static constexpr QSize kClientSize{395, 331};

  void RemoveAllRows(ResultList list) override;
  std::size_t AppendRow(ResultList list, const std::string& caption) override;
  void AddCell(ResultList list, std::size_t row, const std::string& text) override;
  void SetRowOutcome(ResultList list, std::size_t row, const ProbeOutcome& outcome) override;
  std::string HostText(HostBox box) override;
  std::string StartCaption() override;
  void SetStartCaption(const std::string& caption) override;
  void SetTotal(TotalLabel label, const std::string& text) override;
  std::int32_t NumericValue(NumericInput input) override;
  void ProcessPendingEvents() override;

 public slots:
  void btnFindClick();
  void btnCloseClick();
  void About1Click();
  void Help2Click();
  void StartBenchmark();

 protected:
  // A close asked for while a handler runs waits until the outermost one has
  // returned; the window stays up and reacting until then.
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class HandlerScope;
  // Runs a handler bound in the layout: marked as running for closeEvent(),
  // and with its errors shown in the error box.
  template <class Body>
  void RunHandler(Body&& body);

  ReportListView* List(ResultList list) const;
  void ExplainStatus(ResultList list, std::size_t row, QTreeWidgetItem& item, int column);
  void FitSizeConstraints();
  bool Enlarged() const;
  void OpenMenuBar();
  void MoveBack();

  std::unique_ptr<Ui::TfrmMain> ui_;
  IcmpLibrary& library_;
  // How each row's probe ended, by list and row, for the tooltips.
  std::vector<std::optional<ProbeOutcome>> outcomes_[2];
  QSize designed_;
  int running_handlers_ = 0;
  bool close_requested_ = false;
  bool placed_ = false;
  // Where the window stood at the designed size, outside the maximized state:
  // where the window goes back to when it is no longer maximized.
  QPoint normal_corner_;
  bool restoring_ = false;
  int restore_moves_ = 0;
  static constexpr int kRestoreMoves = 3;
  // Puts the designed size back after a resize outside the maximized state.
  QTimer refit_;
  static constexpr int kRefitDelayMs = 400;
};

}  // namespace quarnel
