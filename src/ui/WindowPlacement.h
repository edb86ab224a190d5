// Where a window goes: inside the screen's available area, and a second
// window beside the window it belongs to where the screen has room for it
// there.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace quarnel {

struct Placement {
  QPoint frame_top_left;  // where the window's outer frame goes
  QSize size;             // the window's own size, its frame not included
};

// A window that would be `wanted` large (at least `minimum`), with a frame
// of `frame` around it, next to `owner` (its outer frame) within `available`:
// as large as wanted where the area allows, on the side of the owner with
// more room, narrowed down to its minimum if that makes it fit there; where
// neither side has room, centred on the area.
Placement PlaceBeside(const QRect& available, const QRect& owner, const QMargins& frame,
                      const QSize& wanted, const QSize& minimum);

// Sizes and places `window` beside `owner` on the owner's screen, by
// PlaceBeside(). A window manager frames a window only once it is shown:
// until then the owner's frame stands for the window's, and once its own
// is known (and while it settles) the window is placed again.
void ShowBeside(QWidget& window, const QWidget& owner);

// Where a window of `size` (its own, at least `minimum`) with `frame` around it
// and its frame's corner at `top_left` goes to stand within `available`: as
// large as the area allows, moved in only as far as it must.
Placement FitWithin(const QRect& available, const QMargins& frame, const QPoint& top_left,
                    const QSize& size, const QSize& minimum);

// Shows `window` within its screen's available area, by FitWithin(); once
// the window manager has framed it, fitted again by its real frame.
void ShowWithinScreen(QWidget& window);

}  // namespace quarnel
