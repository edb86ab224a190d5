// The main window: the MTU search on the page "Quarnel", the throughput
// benchmark on the page "BenchMark", and the menu. The layout lives in
// IcmpUnit.ui; this class adds the handlers bound there and gives the
// measurements their window operations on the real widgets.
#pragma once

#include <QMainWindow>

#include "measure/WindowOperations.h"
#include "ui_IcmpUnit.h"

namespace quarnel {

class TfrmMain : public QMainWindow, public Ui::TfrmMain, public WindowOperations {
  Q_OBJECT

 public:
  explicit TfrmMain(QWidget* parent = nullptr);

  // The benchmark's stop request.
  bool FStopBenchmark = false;

  // The client area as laid out: the menu bar comes on top of it.
  static constexpr QSize kClientSize{395, 331};

  void RemoveAllRows(ResultList list) override;
  std::size_t AppendRow(ResultList list, const std::string& caption) override;
  void AddCell(ResultList list, std::size_t row, const std::string& text) override;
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

 private:
  class HandlerScope;
  // Runs a handler bound in the layout: marked as running for closeEvent(),
  // and with its errors shown in the error box.
  template <class Body>
  void RunHandler(Body&& body);

  ReportListView* List(ResultList list) const;
  void ExplainStatus(ResultList list, QTreeWidgetItem& row, int column);
  void FitSizeConstraints();

  QSize designed_;
  int running_handlers_ = 0;
  bool close_requested_ = false;
  bool placed_ = false;
};

}  // namespace quarnel
