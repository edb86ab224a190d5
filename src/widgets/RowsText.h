// The selected rows of a list as a user pastes them into a spreadsheet or a
// terminal: the header's texts, then each selected row, cells separated by
// tabs, a line each.
#pragma once

#include <QString>

class QTreeWidget;

namespace quarnel {

// Empty where no row is selected.
QString SelectedRowsText(const QTreeWidget& list);

}  // namespace quarnel
