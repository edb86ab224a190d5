/*
 * Asks the font database for the designed family first, and only without it reshapes the desktop's
 * general font.
 */
#include "ui/WindowFont.h"

#include <QFontDatabase>

namespace quarnel {

QFont WindowFont() {
  constexpr int kPointSize = 8;
  const QString designed = QStringLiteral("MS Sans Serif");
  if (QFontDatabase::hasFamily(designed)) {
    QFont font(designed, kPointSize);
    font.setStyleHint(QFont::SansSerif);
    return font;
  }
  QFont fallback = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  fallback.setStyleHint(QFont::SansSerif);
  // The desktop's font brings its own size, weight and slant, so each is overridden.
  fallback.setPointSize(kPointSize);
  fallback.setWeight(QFont::Normal);
  fallback.setItalic(false);
  return fallback;
}

}  // namespace quarnel
