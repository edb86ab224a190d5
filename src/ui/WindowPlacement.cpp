/*
 * Works out where a window goes from plain rectangles and applies the result twice: before the
 * window is shown, with an assumed frame if need be, and again with the measured one when
 * PlaceOnceFramed() calls back. PlaceBeside() and FitWithin() are pure arithmetic; the two Show
 * functions gather their input from the widgets and pass the result to Apply(). Sizes leave the
 * frame out while positions are those of its outer corner, so the frame's width and height are
 * added or taken off between the two.
 */
#include "ui/WindowPlacement.h"

#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "widgets/Centring.h"
#include "widgets/WindowCentring.h"

namespace quarnel {
namespace {

// The room between the two windows' frames.
constexpr int kGap = 8;

QMargins FrameOf(const QWidget& window) {
  const QRect outer = window.frameGeometry();
  const QRect inner = window.geometry();
  return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
          outer.bottom() - inner.bottom()};
}

// Qt reports the same rectangle for both until it knows of a frame, so a frameless window counts
// as not known too.
bool FrameKnown(const QWidget& window) {
  return window.frameGeometry().size() != window.geometry().size();
}

Placement PlaceWithin(const QWidget& window, const QWidget& owner, const QMargins& frame) {
  const QScreen* screen = owner.screen() != nullptr ? owner.screen() : window.screen();
  const QRect available = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  const QSize wanted = window.size().expandedTo(window.minimumSizeHint());
  return PlaceBeside(available, owner.frameGeometry(), frame, wanted,
                     window.minimumSizeHint().expandedTo(window.minimumSize()));
}

void Apply(QWidget& window, const Placement& placement) {
  window.resize(placement.size);
  window.move(placement.frame_top_left);
}

}  // namespace

Placement PlaceBeside(const QRect& available, const QRect& owner, const QMargins& frame,
                      const QSize& wanted, const QSize& minimum) {
  const int frame_width = frame.left() + frame.right();
  const int frame_height = frame.top() + frame.bottom();
  // Never larger than the area, never smaller than the window can be.
  const QSize room(std::max(available.width() - frame_width, 1),
                   std::max(available.height() - frame_height, 1));
  // The minimum is applied last and so wins over the area: a window that cannot shrink enough
  // stays larger than the room.
  QSize size = wanted.boundedTo(room).expandedTo(minimum);
  // QRect::right() is the last pixel inside. With the area ending at 1919, the owner at 999 and a
  // frame 8 wide in all, 1919 - 1007 - 8 = 904 pixels are left.
  const int right_room = available.right() - (owner.right() + kGap) - frame_width;
  const int left_room = (owner.left() - kGap) - available.left() - frame_width;
  const bool right = right_room >= left_room;
  const int side_room = right ? right_room : left_room;
  // std::clamp() needs an upper bound not below the lower one; the inner max() ensures that for a
  // window taller than the area, whose top then stays in view.
  const int top =
      std::clamp(owner.top(), available.top(),
                 std::max(available.top(), available.bottom() + 1 - size.height() - frame_height));
  if (side_room >= minimum.width()) {
    size.setWidth(std::min(size.width(), side_room));
    const int outer_width = size.width() + frame_width;
    const int left = right ? owner.right() + 1 + kGap : owner.left() - kGap - outer_width;
    return {QPoint(left, top), size};
  }
  const QSize outer(size.width() + frame_width, size.height() + frame_height);
  return {CentredTopLeft(available, outer), size};
}

Placement FitWithin(const QRect& available, const QMargins& frame, const QPoint& top_left,
                    const QSize& size, const QSize& minimum) {
  const int frame_width = frame.left() + frame.right();
  const int frame_height = frame.top() + frame.bottom();
  const QSize room(std::max(available.width() - frame_width, 1),
                   std::max(available.height() - frame_height, 1));
  const QSize fitted = size.boundedTo(room).expandedTo(minimum);
  // The last left edge that still fits: on an area from 0 to 1919, an outer width of 1000 gives
  // 920.
  const int right = available.right() + 1 - (fitted.width() + frame_width);
  const int bottom = available.bottom() + 1 - (fitted.height() + frame_height);
  return {QPoint(std::clamp(top_left.x(), available.left(), std::max(available.left(), right)),
                 std::clamp(top_left.y(), available.top(), std::max(available.top(), bottom))),
          fitted};
}

void ShowWithinScreen(QWidget& window) {
  auto fit = [&window](const QMargins& frame) {
    const QScreen* screen = window.screen();
    if (screen == nullptr)
      return;
    Apply(window,
          FitWithin(screen->availableGeometry(), frame, window.frameGeometry().topLeft(),
                    window.size(), window.minimumSizeHint().expandedTo(window.minimumSize())));
  };
  // Until the window manager frames it, a usual title bar and border.
  fit(FrameKnown(window) ? FrameOf(window) : QMargins(4, 28, 4, 4));
  window.show();
  PlaceOnceFramed(window, [&window, fit] { fit(FrameOf(window)); });
}

void ShowBeside(QWidget& window, const QWidget& owner) {
  Apply(window, PlaceWithin(window, owner, FrameOf(owner)));
  window.show();
  // The owner may be gone when this runs; the QPointer is then null and the first placement
  // stands.
  PlaceOnceFramed(window, [&window, guarded = QPointer<const QWidget>(&owner)] {
    if (guarded)
      Apply(window, PlaceWithin(window, *guarded, FrameOf(window)));
  });
}

}  // namespace quarnel
