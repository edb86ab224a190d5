#include "widgets/WindowFont.h"

#include <QFontDatabase>

namespace quarnel {

QFont WindowFont() {
  constexpr int kPointSize = 8;
  // Qt does not follow fontconfig's aliases for a missing family, so the
  // stand-ins of matching widths are looked for by name.
  for (const char* family : {"MS Sans Serif", "Microsoft Sans Serif", "Arial", "Liberation Sans",
                             "Nimbus Sans", "Helvetica"}) {
    if (QFontDatabase::hasFamily(QString::fromLatin1(family))) {
      QFont font(QString::fromLatin1(family), kPointSize);
      font.setStyleHint(QFont::SansSerif);
      return font;
    }
  }
  QFont fallback = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  fallback.setStyleHint(QFont::SansSerif);
  fallback.setPointSize(kPointSize);
  fallback.setWeight(QFont::Normal);
  fallback.setItalic(false);
  return fallback;
}

}  // namespace quarnel
