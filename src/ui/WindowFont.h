// The font the main window and all its controls draw with.
#pragma once

#include <QFont>

namespace quarnel {

// "MS Sans Serif" 8 points where that family is installed, else the plain
// sans-serif of the desktop at the same size.
QFont WindowFont();

}  // namespace quarnel
