// Where a window goes to stand in the middle of its screen.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace quarnel {

// Where a window of `windowSize` (its frame included) goes to be centred on
// `screen`: half the room on each side, rounded down, never left of or above
// the screen's own corner.
QPoint CentredTopLeft(const QRect& screen, const QSize& windowSize);

}  // namespace quarnel
