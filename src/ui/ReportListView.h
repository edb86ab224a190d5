// A list of result rows in report style: rows stay in the order they were
// appended, one row can be selected and the selection shows only while the
// list has the focus, header clicks do nothing, and only a row's first cell
// can be edited in place (nothing reads the edit back). Ctrl+C copies the
// selected row with the header.
#pragma once

#include <QTreeWidget>

namespace quarnel {

class ReportListView : public QTreeWidget {
  Q_OBJECT

 public:
  explicit ReportListView(QWidget* parent = nullptr);

  // Sets the initial width of each column, left to right.
  void SetColumnWidths(std::initializer_list<int> widths);

  // Appends a row showing `caption` in its first cell. A list that showed its
  // last row goes on showing the last row; one scrolled up stays where it is.
  QTreeWidgetItem& AppendRow(const QString& caption);

  // Lays the rows out and paints the list now rather than when the event loop
  // next runs: a measurement may hold the thread for seconds on a probe, and
  // what it wrote must be on screen meanwhile. Runs no event of the queue.
  void PaintNow();

 protected:
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
  // Ctrl+C copies the selected row under the header, tab-separated, rather
  // than the one current cell.
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void ShowSelection(bool shown);
  bool ShowsLastRow() const;

  QPalette focused_;
};

}  // namespace quarnel
