#include "ui/ReportListView.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>

#include "widgets/RowsText.h"

namespace quarnel {

ReportListView::ReportListView(QWidget* parent) : QTreeWidget(parent) {
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setSortingEnabled(false);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  header()->setSectionsClickable(false);
  header()->setSectionsMovable(false);
  header()->setStretchLastSection(false);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  focused_ = palette();
  ShowSelection(false);
}

void ReportListView::SetColumnWidths(std::initializer_list<int> widths) {
  int column = 0;
  for (const int width : widths)
    setColumnWidth(column++, width);
}

QTreeWidgetItem& ReportListView::AppendRow(const QString& caption) {
  // The scroll range is only right once rows appended before are laid out.
  executeDelayedItemsLayout();
  const bool follow = ShowsLastRow();
  // The tree owns the row.
  auto* row = new QTreeWidgetItem(this, QStringList{caption});
  if (follow) {
    executeDelayedItemsLayout();
    scrollToBottom();
  }
  return *row;
}

bool ReportListView::ShowsLastRow() const {
  const QScrollBar* bar = verticalScrollBar();
  return bar->value() == bar->maximum();
}

void ReportListView::PaintNow() {
  doItemsLayout();
  // One synchronous paint of what is dirty in the window, flushed to the screen.
  viewport()->repaint();
}

bool ReportListView::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  if (index.column() != 0)
    return false;
  return QTreeWidget::edit(index, trigger, event);
}

void ReportListView::focusInEvent(QFocusEvent* event) {
  ShowSelection(true);
  QTreeWidget::focusInEvent(event);
}

void ReportListView::focusOutEvent(QFocusEvent* event) {
  // An editor that opens inside the list takes the focus but is still the list.
  ShowSelection(isAncestorOf(QApplication::focusWidget()));
  QTreeWidget::focusOutEvent(event);
}

void ReportListView::ShowSelection(bool shown) {
  if (shown) {
    setPalette(focused_);
    return;
  }
  // Without the focus a selected row is drawn like any other.
  QPalette hidden = focused_;
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    hidden.setColor(group, QPalette::Highlight, focused_.color(group, QPalette::Base));
    hidden.setColor(group, QPalette::HighlightedText, focused_.color(group, QPalette::Text));
  }
  setPalette(hidden);
}

bool ReportListView::event(QEvent* event) {
  // Claimed before a shortcut of the window could take it.
  if (event->type() == QEvent::ShortcutOverride &&
      static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
    event->accept();
    return true;
  }
  return QTreeWidget::event(event);
}

void ReportListView::keyPressEvent(QKeyEvent* event) {
  if (!event->matches(QKeySequence::Copy)) {
    QTreeWidget::keyPressEvent(event);
    return;
  }
  const QString rows = SelectedRowsText(*this);
  if (!rows.isEmpty())
    QApplication::clipboard()->setText(rows);
  event->accept();
}

}  // namespace quarnel
