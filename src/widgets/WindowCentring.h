// Centring a top-level window on its screen by its outer frame.
#pragma once

#include <functional>

class QWidget;

namespace quarnel {

// Centres `window`, title bar, border and menu bar included, on its screen.
// Call it as the window is shown. A window manager adds its frame only once
// the window is mapped, so until then the frame is not known and the window is
// placed by its client area; it is then centred again once, as soon as the
// frame is known, and never after: a window the user moves stays put.
void CentreOuterWindow(QWidget& window);

// Calls `place` once the window manager has framed `window`, and again while
// that frame settles, as CentreOuterWindow() does; nothing when the frame is
// known already. For a window placed otherwise than centred.
void PlaceOnceFramed(QWidget& window, std::function<void()> place);

}  // namespace quarnel
