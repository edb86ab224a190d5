// The font that the windows and all their controls draw with.
#pragma once

#include <QFont>

namespace quarnel {

// "MS Sans Serif" 8 points where that family is installed; otherwise, at the
// same size, the first installed sans-serif drawn to about the same widths,
// so that labels placed for the designed font still fit their layout; else
// the desktop's plain sans-serif.
QFont WindowFont();

}  // namespace quarnel
