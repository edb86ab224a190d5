#include "widgets/AppTitle.h"

#include <QCoreApplication>

namespace quarnel {

QString ApplicationTitleFromPath(const QString& executablePath) {
  QString name = executablePath.mid(executablePath.lastIndexOf(u'/') + 1);
  if (const qsizetype dot = name.indexOf(u'.'); dot >= 0)
    name.truncate(dot);
  if (name.isEmpty())
    return name;
  // A first character outside the Basic Multilingual Plane is two code units;
  // both stay as they are.
  const qsizetype first = name.front().isHighSurrogate() && name.size() > 1 ? 2 : 1;
  return name.left(first) + name.mid(first).toLower();
}

QString ApplicationTitle() {
  return ApplicationTitleFromPath(QCoreApplication::applicationFilePath());
}

}  // namespace quarnel
