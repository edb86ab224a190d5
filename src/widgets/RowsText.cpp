#include "widgets/RowsText.h"

#include <QStringList>
#include <QTreeWidget>

namespace quarnel {
namespace {

QString CellsLine(const QTreeWidgetItem& row, int columns) {
  QStringList cells;
  for (int column = 0; column < columns; ++column)
    cells << row.text(column);
  return cells.join(QLatin1Char('\t'));
}

}  // namespace

QString SelectedRowsText(const QTreeWidget& list) {
  const int columns = list.columnCount();
  QStringList lines;
  for (int i = 0; i < list.topLevelItemCount(); ++i) {
    const QTreeWidgetItem& row = *list.topLevelItem(i);
    if (row.isSelected())
      lines << CellsLine(row, columns);
  }
  if (lines.isEmpty())
    return {};
  lines.prepend(CellsLine(*list.headerItem(), columns));
  return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace quarnel
