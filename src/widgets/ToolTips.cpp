#include "widgets/ToolTips.h"

#include <QStringList>
#include <QWidget>

namespace quarnel {

QString WrappedTip(const QString& text) {
  if (text.isEmpty() || text.startsWith(QLatin1String("<qt>")))
    return text;
  QStringList paragraphs;
  for (const QString& line : text.split(QLatin1Char('\n')))
    paragraphs << QStringLiteral("<p style=\"margin:0\">%1</p>").arg(line.toHtmlEscaped());
  return QStringLiteral("<qt>%1</qt>").arg(paragraphs.join(QString()));
}

void WrapToolTips(QWidget& window) {
  window.setToolTip(WrappedTip(window.toolTip()));
  for (QWidget* child : window.findChildren<QWidget*>())
    child->setToolTip(WrappedTip(child->toolTip()));
}

}  // namespace quarnel
