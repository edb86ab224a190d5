// Tooltips that wrap: a plain tooltip stands on a single line however long
// it is, off the edge of the window for a long explanation.
#pragma once

#include <QString>

class QWidget;

namespace quarnel {

// `text` as a tooltip that wraps at the tooltip's width; each line of the
// plain text stays a paragraph of its own.
QString WrappedTip(const QString& text);

// Every tooltip of `window` and its children made to wrap.
void WrapToolTips(QWidget& window);

}  // namespace quarnel
