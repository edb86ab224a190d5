#include "ui/path/PictureColours.h"

#include <QPalette>
#include <algorithm>
#include <cmath>

namespace quarnel {
namespace {

double Linear(double channel) {
  return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& colour) {
  return 0.2126 * Linear(colour.redF()) + 0.7152 * Linear(colour.greenF()) +
         0.0722 * Linear(colour.blueF());
}

// `share` of `a`, the rest `b`.
QColor Mix(const QColor& a, const QColor& b, double share) {
  auto channel = [share](double x, double y) { return x * share + y * (1 - share); };
  return QColor::fromRgbF(static_cast<float>(channel(a.redF(), b.redF())),
                          static_cast<float>(channel(a.greenF(), b.greenF())),
                          static_cast<float>(channel(a.blueF(), b.blueF())));
}

// A little above the least, so that rounding to 8 bits a channel never
// drops a colour below it.
constexpr double kMargin = 0.15;

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableOn(const QColor& base, const QColor& wanted, double least) {
  const double goal = least + kMargin;
  if (ContrastRatio(base, wanted) >= goal)
    return wanted;
  // Towards black on a light base, towards white on a dark one, keeping the
  // hue: the first step that reaches the goal.
  const QColor end = Luminance(base) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
  for (int step = 1; step <= 100; ++step) {
    const QColor candidate = Mix(end, wanted, step / 100.0);
    if (ContrastRatio(base, candidate) >= goal)
      return candidate;
  }
  return end;
}

PictureColours ColoursFor(const QPalette& palette) {
  PictureColours colours;
  const QColor base = palette.color(QPalette::Active, QPalette::Base);
  colours.base = base;
  colours.ink = ReadableOn(base, palette.color(QPalette::Active, QPalette::Text));
  // Half way to the base, then back only as far as reading needs.
  colours.faint = ReadableOn(base, Mix(colours.ink, base, 0.5));
  colours.narrow = ReadableOn(base, QColor(0xd0, 0x6a, 0x00));
  colours.hole = ReadableOn(base, QColor(0xc0, 0x10, 0x10));
  colours.answer = ReadableOn(base, QColor(0x1e, 0x7a, 0x1e));
  colours.slow = ReadableOn(base, QColor(0x7a, 0x3c, 0xc8));
  // Fills: a tint of each accent over the base, light on a light palette
  // and dark on a dark one.
  const double tint = 0.3;
  colours.host_fill = Mix(QColor(0x3c, 0x78, 0xc8), base, tint);
  colours.router_fill = Mix(colours.ink, base, 0.12);
  colours.narrow_fill = Mix(colours.narrow, base, tint + 0.1);
  colours.hole_fill = Mix(colours.hole, base, tint);
  colours.answer_fill = Mix(colours.answer, base, tint);
  colours.silent_fill = Mix(colours.hole, base, 0.15);
  return colours;
}

}  // namespace quarnel
