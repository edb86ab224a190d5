// The path picture's colours, taken from the palette it is drawn with: its
// base behind everything, its text for the labels, and accents for the hop
// where the path narrows, a black hole, a host that answers and the slowest
// link. Every colour
// that text is written in reaches a contrast of 4.5:1 against the base, on a
// light palette and a dark one alike.
#pragma once

#include <QColor>

class QPalette;

namespace quarnel {

// The least contrast that any text of the picture has against its base.
inline constexpr double kLeastTextContrast = 4.5;

struct PictureColours {
  QColor base;    // behind the picture
  QColor ink;     // labels, lines and outlines
  QColor faint;   // what is not known: "MTU ?", "hops ?"
  QColor narrow;  // the hop and the link that set the path MTU
  QColor hole;    // a black hole, a destination that cannot be reached
  QColor answer;  // a destination that answers
  QColor slow;    // the stretch with the slowest link, and its speed
  // Fills of the nodes, which hold no text.
  QColor host_fill;
  QColor router_fill;
  QColor narrow_fill;
  QColor hole_fill;
  QColor answer_fill;
  QColor silent_fill;
};

PictureColours ColoursFor(const QPalette& palette);

// The contrast ratio of two colours as the web's accessibility guidelines
// define it: from 1 (the same) to 21 (black on white).
double ContrastRatio(const QColor& a, const QColor& b);
// `wanted`, made darker on a light base or lighter on a dark one until it
// reaches `least` contrast against `base`; as it is where it does already.
QColor ReadableOn(const QColor& base, const QColor& wanted, double least = kLeastTextContrast);

}  // namespace quarnel
