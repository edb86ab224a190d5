/*
 * Places a window beside its owner, on the side with more room, or centred on the available area
 * when that side is too narrow. ShowBeside does this twice: before showing, with the owner's frame
 * as an estimate, and again once the window has a frame of its own. PlaceBeside does the
 * arithmetic from its arguments alone.
 */
#include "ui/path/WindowPlacement.h"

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

Placement PlaceWithin(const QWidget& window, const QWidget& owner, const QMargins& frame) {
  const QScreen* screen = owner.screen() != nullptr ? owner.screen() : window.screen();
  const QRect available = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  const QSize wanted = window.size().expandedTo(window.minimumSizeHint());
  return PlaceBeside(available, owner.frameGeometry(), frame, wanted,
                     window.minimumSizeHint().expandedTo(window.minimumSize()));
}

// For a top-level window, resize() takes the size without the frame while move() takes the frame's
// corner; a Placement holds exactly these two.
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
  // The minimum is applied last, so it wins over the room when both cannot hold.
  QSize size = wanted.boundedTo(room).expandedTo(minimum);
  // QRect's right() is the last column inside. With an area of 0 to 1919, an owner from 200 to 999
  // and frame sides of 4 in total, the right has 1919 - 1007 - 4 = 908 and the left 192 - 4 = 188.
  const int right_room = available.right() - (owner.right() + kGap) - frame_width;
  const int left_room = (owner.left() - kGap) - available.left() - frame_width;
  const bool right = right_room >= left_room;
  const int side_room = right ? right_room : left_room;
  // Level with the owner's top, moved up if the bottom would stick out. The inner max keeps the
  // upper bound from falling below the lower one, which std::clamp requires.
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

void ShowBeside(QWidget& window, const QWidget& owner) {
  Apply(window, PlaceWithin(window, owner, FrameOf(owner)));
  window.show();
  PlaceOnceFramed(window, [&window, guarded = QPointer<const QWidget>(&owner)] {
    // The owner may be gone by the time the frame arrives; the window then stays where it is.
    if (guarded)
      Apply(window, PlaceWithin(window, *guarded, FrameOf(window)));
  });
}

}  // namespace quarnel
