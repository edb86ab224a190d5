/*
 * Centres by integer arithmetic: a width of 801 on 1920 leaves 1119, so the offset is 559.
 */
#include "widgets/Centring.h"

#include <algorithm>

namespace quarnel {

QPoint CentredTopLeft(const QRect& screen, const QSize& windowSize) {
  return screen.topLeft() + QPoint(std::max(0, (screen.width() - windowSize.width()) / 2),
                                   std::max(0, (screen.height() - windowSize.height()) / 2));
}

}  // namespace quarnel
