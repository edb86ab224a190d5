/*
 * Draws a path report as a row of nodes joined by links, with labels, tool tips and a spoken
 * description. Clear(), SetReport() and SetSpeeds() store their input and run Layout(), which
 * rebuilds parts_ (texts, label areas, tips) and shapes_ (bodies, lines, tones); a resize runs it
 * too. Painting and tool tips only read that result. The two lists run in step, nodes first and
 * links after them, so link i stands at index nodes.size() + i and joins nodes i and i + 1.
 */
#include "ui/path/PathPicture.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

#include "pathtext/LinkSpeedText.h"
#include "ui/path/PathWords.h"
#include "ui/path/PictureColours.h"

namespace quarnel {
namespace {

using Kind = PathPicture::Part::Kind;

// A router whose distance no probe told is named as what it is, not by a
// hop number with a question mark.
QString HopTitle(const SketchNode& node) {
  return node.ttl != 0 ? PathPicture::tr("hop %1").arg(node.ttl) : PathPicture::tr("router");
}

// Compares whole pixels, with the row's width cut down: a text 50 pixels wide does not fit a row
// of 49.9.
bool Fits(const QFont& font, const QString& text, const QRectF& row) {
  return QFontMetrics(font).horizontalAdvance(text) <= static_cast<int>(row.width());
}

// Draws `text` in `row`, a little smaller where it would not fit, and cut
// short where even that does not.
void DrawFitted(QPainter& painter, const QRectF& row, int flags, const QString& text, QFont font) {
  // The font must be sized in pixels, as TextFont() does it; pixelSize() is -1 for one sized in
  // points, and the loop would not run. The lower limit is in whole numbers: from 10 pixels it
  // tries 10, 9, 8 and 7. If none fits, the font keeps the last size tried and elidedText() below
  // shortens the text.
  const int full = font.pixelSize();
  for (int pixels = full; pixels >= full * 3 / 4; --pixels) {
    font.setPixelSize(pixels);
    if (Fits(font, text, row))
      break;
  }
  painter.setFont(font);
  painter.drawText(
      row, flags,
      QFontMetrics(font).elidedText(text, Qt::ElideRight, static_cast<int>(row.width())));
}

// A link's speed under its line, in `area` of two lines: on one line where
// it fits, else as its figure over its unit, and only where even that does
// not fit, smaller.
void DrawSpeed(QPainter& painter, const QRectF& area, const QString& text, const QFont& font) {
  const double line = area.height() / 2;
  const QRectF first(area.left(), area.top(), area.width(), line);
  const QRectF second = first.translated(0, line);
  // Splits at the last space: "speed ?" becomes "speed" over "?". Without a space (-1), or with
  // only a leading one (0), the upper row would be left without text, so such a label stays on one
  // line and is shrunk there.
  const qsizetype space = text.lastIndexOf(QLatin1Char(' '));
  if (Fits(font, text, first) || space <= 0) {
    DrawFitted(painter, first, Qt::AlignHCenter | Qt::AlignTop, text, font);
    return;
  }
  DrawFitted(painter, first, Qt::AlignHCenter | Qt::AlignTop, text.left(space), font);
  DrawFitted(painter, second, Qt::AlignHCenter | Qt::AlignTop, text.mid(space + 1), font);
}

// Lists the kinds that are not nodes, so a new kind of link has to be added here; otherwise it
// would be painted from its body instead of its line, and hit-tested among the nodes.
bool IsNode(Kind kind) {
  return kind != Kind::kLink && kind != Kind::kUnknownLink && kind != Kind::kBreak &&
         kind != Kind::kNoRoute;
}

// Rows of `count` texts of `height` each, from `top` down.
QList<QRectF> Rows(const QRectF& area, qsizetype count, double height) {
  QList<QRectF> rows;
  for (qsizetype i = 0; i < count; ++i)
    rows << QRectF(area.left(), area.top() + static_cast<double>(i) * height, area.width(), height);
  return rows;
}

}  // namespace

PathPicture::PathPicture(QWidget* parent) : QWidget(parent) {
  setAccessibleName(tr("Picture of the path"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  // Qt does not erase the background under this attribute, so paintEvent() has to fill the whole
  // rectangle itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  Clear();
}

QSize PathPicture::sizeHint() const {
  return {640, 190};
}

QSize PathPicture::minimumSizeHint() const {
  return {320, 130};
}

// Goes back to a picture of this machine alone. It drops the speeds as well, while SetReport()
// leaves those of the last SetSpeeds() in place.
void PathPicture::Clear() {
  sketch_ = PathSketch{};
  sketch_.nodes.push_back(SketchNode{SketchNode::Kind::kThisHost, 0, std::nullopt, 0, true, false});
  destination_name_.clear();
  speeds_.reset();
  finished_ = false;
  verdict_ = path::VerdictKind::kPending;
  answered_with_ = ProbeProtocol::kIcmp;
  Layout();
}

void PathPicture::SetReport(const path::PathReport& report) {
  sketch_ = SketchOf(report);
  destination_name_ = QString::fromStdString(report.request.host);
  finished_ = report.verdict.kind != path::VerdictKind::kPending;
  verdict_ = report.verdict.kind;
  answered_with_ = ProbeProtocol::kIcmp;
  // Looks from the end of the list for the last finished probe that got a reply; its protocol
  // words the destination's "answers ..." text. Without such a probe ICMP stands, which does no
  // harm to the label, as a destination that did not answer gets another text.
  for (auto record = report.probes.rbegin(); record != report.probes.rend(); ++record) {
    if (record->finished && record->outcome == EchoOutcomeKind::kReply) {
      answered_with_ = record->protocol;
      break;
    }
  }
  Layout();
}

// A null pointer takes the speeds away, and with them the row under the links. Only the links and
// the bottleneck are taken over from the report.
void PathPicture::SetSpeeds(const path::LinkSpeedReport* speeds) {
  speeds_.reset();
  if (speeds != nullptr) {
    speeds_.emplace();
    speeds_->links = speeds->links;
    speeds_->bottleneck = speeds->bottleneck;
  }
  Layout();
}

// Drops the fraction of the size, 13.7 giving 13, while Layout() spaces the lines by the unrounded
// value, so rows come out no tighter than the text was measured for.
QFont PathPicture::TextFont() const {
  QFont text = font();
  text.setPixelSize(static_cast<int>(text_pixels_));
  return text;
}

// Rebuilds everything from the sketch and the widget's size. The steps depend on each other: links
// read the bodies that AddNode() stored, a link may then highlight its node, and only after that
// can the end labels be measured. The sketch needs more nodes than links, since link i reads the
// shape of node i + 1.
void PathPicture::Layout() {
  parts_.clear();
  shapes_.clear();
  const QRectF area = QRectF(rect()).adjusted(8, 6, -8, -6);
  const auto count = static_cast<double>(sketch_.nodes.size());
  // Divides by at least two, so a lone node stands in the left half instead of taking the whole
  // width. In a widget 640 wide the area is 624: four nodes get columns of 156, one node gets 312.
  const double column = area.width() / std::max(count, 2.0);
  // The tighter of height and column width decides. In a 640 by 190 widget with four nodes the
  // area is 178 high, so the text size is min(13.7, 19.5) = 13.7 and the radius min(24.9, 31.2) =
  // 24.9. The limits keep both usable when the widget is tiny or very large, even if the picture
  // then outgrows its area.
  text_pixels_ = std::clamp(std::min(area.height() / 13.0, column / 8.0), 9.0, 20.0);
  const double radius = std::clamp(std::min(area.height() * 0.14, column * 0.2), 8.0, 46.0);
  const double line_height = text_pixels_ * 1.3;
  const double half_height = radius * 0.8;
  // Two rows of link labels above the nodes, with speeds one under the
  // links, and up to three of node labels below them.
  const bool speed_row = speeds_ && !speeds_->links.empty();
  // An empty line lies at height 0, so the bottom of its SpeedRow() is the distance from a link to
  // the end of its speed label. At a text size of 13.7 that is 40, and node labels start 42 below
  // the line instead of 24.
  const double below_line =
      speed_row ? std::max(half_height + 4, SpeedRow({}).bottom() + 2) : half_height + 4;
  // The full height from the upper link label to a third node label. Without speeds the sizes
  // above give 89 + 2 + 19.9 + 23.9 = 134.9, and half of the 43 left over goes on top. Where the
  // height is too small, nothing is left over: the picture starts at the area's top and runs out
  // at the bottom.
  const double needed = 2 * line_height + 2 + half_height + below_line + 3 * line_height;
  const double top = area.top() + std::max(0.0, (area.height() - needed) / 2);
  const double centre_y = top + 2 * line_height + 2 + half_height;
  auto centre_of = [&](std::size_t i) {
    return QPointF(area.left() + column * (static_cast<double>(i) + 0.5), centre_y);
  };
  for (std::size_t i = 0; i < sketch_.nodes.size(); ++i)
    AddNode(sketch_.nodes[i], centre_of(i), radius, column, centre_y + below_line);
  for (std::size_t i = 0; i < sketch_.links.size(); ++i) {
    const QRectF from = shapes_[i].body;
    const QRectF to = shapes_[i + 1].body;
    const QLineF line(from.right() + 2, centre_y, to.left() - 2, centre_y);
    // A link's labels stand over it, from one node's centre to the next, so
    // that they never run into the nodes or their neighbours' labels.
    const QRectF labels(centre_of(i).x(), centre_y - half_height - 2 - 2 * line_height, column,
                        2 * line_height);
    AddLink(sketch_.links[i], sketch_.nodes[i], sketch_.nodes[i + 1], line, labels);
    // The hop that reported the narrowest link stands out with it.
    if (sketch_.links[i].narrowest && sketch_.nodes[i].kind != SketchNode::Kind::kThisHost)
      parts_[i].highlighted = true;
  }
  // Comes after the loop over the links, because a highlight set there makes a node's third text
  // bold and so wider.
  if (sketch_.nodes.size() >= 2) {
    WidenEndLabels(0, 1, area);
    WidenEndLabels(sketch_.nodes.size() - 1, sketch_.nodes.size() - 2, area);
  }
  // What a screen reader says of the picture: every part's texts, left to
  // right.
  QStringList spoken;
  for (std::size_t i = 0; i < sketch_.nodes.size(); ++i) {
    spoken << parts_[i].texts.join(QLatin1Char(' '));
    if (i < sketch_.links.size())
      spoken << parts_[sketch_.nodes.size() + i].texts.join(QLatin1Char(' '));
  }
  setAccessibleDescription(spoken.join(QStringLiteral("; ")));
  update();
}

double PathPicture::LabelWidth(const Part& part, qsizetype line) const {
  QFont label = TextFont();
  // Has to be the same rule for bold as in paintEvent(); otherwise the widths measured here would
  // not be those drawn.
  label.setBold(line == 0 || (part.highlighted && line == 2));
  return QFontMetricsF(label).horizontalAdvance(part.texts[line]);
}

// For a right end with its centre at 554, a neighbour at 398 whose text is 90 wide, a gap of 14
// and an edge at 632, a text of 200 gets right = min(654, 632) = 632 and left = max(432, 457) =
// 457. Its row grows from 156 to 175, and DrawFitted() makes the text fit that.
void PathPicture::WidenEndLabels(std::size_t end, std::size_t neighbour, const QRectF& area) {
  // An end's texts (a long host name) may reach past its column, up to its
  // neighbour's widest text and the picture's edge: cut short only where
  // there is no room.
  Part& part = parts_[end];
  const Part& next = parts_[neighbour];
  const double gap = text_pixels_;
  const double centre = shapes_[end].body.center().x();
  const double next_centre = shapes_[neighbour].body.center().x();
  const bool right_end = centre > next_centre;
  const double outer = right_end ? area.right() : area.left();
  for (qsizetype line = 0; line < part.texts.size(); ++line) {
    QRectF& row = part.textAreas[line];
    // The two extra pixels leave room for the whole-pixel comparison in Fits(), which could
    // otherwise shrink a text that just fits.
    const double wanted = LabelWidth(part, line) + 2;
    if (wanted <= row.width())
      continue;
    // Only the neighbour's texts at the same height are in the way.
    double widest = 0;
    for (qsizetype other = 0; other < next.texts.size(); ++other) {
      const QRectF& beside = next.textAreas[other];
      if (beside.top() < row.bottom() && row.top() < beside.bottom())
        widest = std::max(widest, LabelWidth(next, other));
    }
    const double inner =
        right_end ? next_centre + widest / 2 + gap : next_centre - widest / 2 - gap;
    // Centred on the node, moved in from the picture's edge, and cut at the
    // neighbour's texts.
    double left = 0;
    double right = 0;
    if (right_end) {
      right = std::min(centre + wanted / 2, outer);
      left = std::max(right - wanted, inner);
    } else {
      left = std::max(centre - wanted / 2, outer);
      right = std::min(left + wanted, inner);
    }
    // A row only ever grows: where the neighbour's text leaves less room than the column had, the
    // old edge stays. The part's area grows along, so that the tool tip also answers over the
    // widened text.
    row.setLeft(std::min(left, row.left()));
    row.setRight(std::max(right, row.right()));
    part.area = part.area.united(row);
  }
}

QRectF PathPicture::SpeedRow(const QLineF& line) const {
  // Clear of the thickest line, and of the nodes at either end; two lines
  // high, for a figure over its unit where the stretch is short.
  const double top = line.y1() + text_pixels_ / 4 + 1;
  const double inset = std::min(text_pixels_ / 3, std::max(0.0, line.dx() / 4));
  return {line.x1() + inset, top, std::max(0.0, line.dx() - 2 * inset), 2 * text_pixels_ * 1.3};
}

// Appends one part and one shape for the node. `labels_from` is the same for the whole row and
// lies below the tallest body, so labels under circles and boxes start at one height.
void PathPicture::AddNode(const SketchNode& node, const QPointF& centre, double radius,
                          double width, double labels_from) {
  Part part;
  Shape shape;
  const QString address = node.address ? QString::fromStdString(node.address->ToString()) : "";
  switch (node.kind) {
    case SketchNode::Kind::kThisHost:
      part.kind = Kind::kThisHost;
      part.texts << tr("This machine");
      part.toolTip = tr("This machine: the probes start here.");
      break;
    case SketchNode::Kind::kRouter:
      part.kind = Kind::kRouter;
      part.texts << HopTitle(node) << address;
      part.toolTip = tr("%1: %2, a router on the way.").arg(HopTitle(node), address);
      break;
    case SketchNode::Kind::kNarrowing:
      part.kind = Kind::kNarrowing;
      part.texts << HopTitle(node) << address;
      // An MTU of 0 means that the router did not say one, so there is no third text and the tip
      // is worded without a number.
      if (node.mtu != 0)
        part.texts << tr("next hop MTU %1").arg(node.mtu);
      // The arg() with two strings fills %1 and %2 in one pass, which leaves %3 as the lowest mark
      // for the number.
      part.toolTip = node.mtu != 0 ? tr("%1: %2 reports that its next link carries only %3 "
                                        "bytes: the path narrows here.")
                                         .arg(HopTitle(node), address)
                                         .arg(node.mtu)
                                   : tr("%1: %2 reports that packets are too big for its "
                                        "next link, without saying how big it is.")
                                         .arg(HopTitle(node), address);
      break;
    case SketchNode::Kind::kBlackHole:
      part.kind = Kind::kBlackHole;
      part.highlighted = true;
      // The note must stay the third text: LabelWidth() and paintEvent() set text 2 of a
      // highlighted part in bold, and the painting gives it the node's accent colour.
      part.texts << HopTitle(node) << address << tr("drops larger silently");
      part.toolTip = tr("%1: %2 is the last hop that large echoes reach. Beyond it sizes above "
                        "%3 vanish without an error: a black hole.")
                         .arg(HopTitle(node), address)
                         .arg(node.mtu);
      break;
    case SketchNode::Kind::kReporter:
      part.kind = Kind::kReporter;
      part.highlighted = true;
      part.texts << HopTitle(node) << address << tr("cannot reach it");
      part.toolTip = tr("%1: %2 reports that the destination cannot be reached: no echo gets "
                        "past it, so nothing is known of the path beyond.")
                         .arg(HopTitle(node), address);
      break;
    case SketchNode::Kind::kDestination: {
      part.kind = Kind::kDestination;
      // Without a host name the address takes its place, and a host given by its address shows it
      // once, not twice.
      const QString name = destination_name_.isEmpty() ? address : destination_name_;
      part.texts << name;
      if (address != name)
        part.texts << address;
      // A run stopped before the destination answered says nothing of it.
      const QString answers = answered_with_ == ProbeProtocol::kUdp   ? tr("answers UDP")
                              : answered_with_ == ProbeProtocol::kTcp ? tr("answers TCP")
                                                                      : tr("answers echoes");
      // The order matters. SetReport() sets finished_ for every verdict but the pending one, so a
      // run that could not send or was stopped has to be picked out before finished_ is asked;
      // otherwise it would read "no answer".
      const QString state = node.answered                                ? answers
                            : node.unreachable                           ? tr("cannot be reached")
                            : verdict_ == path::VerdictKind::kCannotSend ? tr("not probed")
                            : verdict_ == path::VerdictKind::kStopped    ? tr("no answer yet")
                            : finished_                                  ? tr("no answer")
                                        : tr("waiting for an answer");
      part.texts << state;
      part.toolTip = tr("The destination %1 (%2): %3.").arg(name, address, state);
      // A ttl of 0 means that the distance is not known, so the tip leaves it out.
      if (node.ttl != 0)
        part.toolTip +=
            QLatin1Char(' ') +
            (node.ttl == 1 ? tr("It is 1 hop away.") : tr("It is %1 hops away.").arg(node.ttl));
      break;
    }
  }
  // The tone decides the fill and the outline in paintEvent(). Plain routers are not given one
  // here and keep the tone a Shape starts with.
  switch (node.kind) {
    case SketchNode::Kind::kThisHost:
      shape.tone = Tone::kHost;
      break;
    case SketchNode::Kind::kNarrowing:
      shape.tone = Tone::kNarrow;
      break;
    case SketchNode::Kind::kBlackHole:
    case SketchNode::Kind::kReporter:
      shape.tone = Tone::kHole;
      break;
    case SketchNode::Kind::kDestination:
      // Red for a host that was asked and said nothing; one never asked is
      // neither.
      shape.tone = node.answered ? Tone::kAnswer
                   : finished_ && verdict_ != path::VerdictKind::kCannotSend &&
                           verdict_ != path::VerdictKind::kStopped
                       ? Tone::kSilent
                       : Tone::kPlain;
      break;
    case SketchNode::Kind::kRouter:
      break;
  }
  const bool end =
      node.kind == SketchNode::Kind::kThisHost || node.kind == SketchNode::Kind::kDestination;
  shape.round = !end;
  // An end is a box wider than it is high, a hop in between a circle: a radius of 24.9 gives half
  // widths of 37.4 and 18.7. The limit of 0.42 of a column keeps a gap for the link even between
  // two neighbouring boxes.
  const double half_width = end ? std::min(width * 0.42, radius * 1.5) : radius * 0.75;
  const double half_height = end ? radius * 0.8 : radius * 0.75;
  shape.body =
      QRectF(centre.x() - half_width, centre.y() - half_height, 2 * half_width, 2 * half_height);
  const double line_height = text_pixels_ * 1.3;
  const QRectF labels(centre.x() - width / 2, std::max(shape.body.bottom() + 4, labels_from), width,
                      line_height * static_cast<double>(part.texts.size()));
  part.textAreas = Rows(labels, part.texts.size(), line_height);
  part.area = shape.body.united(labels);
  // Both lists grow together, here and in AddLink(), because painting looks up a part's shape by
  // the part's index.
  parts_.push_back(part);
  shapes_.push_back(shape);
}

// Appends the part and the shape of one link. The first text says what is known of the MTU, an
// optional second one what is known of the hops; AddSpeed() then adds its own behind them.
void PathPicture::AddLink(const SketchLink& link, const SketchNode& from, const SketchNode& to,
                          const QLineF& line, const QRectF& labels) {
  Part part;
  Shape shape;
  shape.line = line;
  // Above 0 this counts the routers left out of the picture; below 0 their number is not known,
  // which also makes paintEvent() dash the line.
  shape.unseen = link.unseen_hops;
  part.highlighted = link.narrowest;
  const QString from_name =
      from.kind == SketchNode::Kind::kThisHost ? tr("this machine") : HopTitle(from);
  const QString to_name =
      to.kind == SketchNode::Kind::kDestination ? tr("the destination") : HopTitle(to);
  const QString stretch = tr("From %1 to %2").arg(from_name, to_name);
  switch (link.knowledge) {
    case SketchLink::Knowledge::kExact:
      part.kind = Kind::kLink;
      part.texts << tr("MTU %1").arg(link.mtu);
      part.toolTip =
          from.kind == SketchNode::Kind::kThisHost
              ? tr("%1: this machine's own link, MTU %2.").arg(stretch).arg(link.mtu)
              : tr("%1: MTU %2, as %3 reports.").arg(stretch).arg(link.mtu).arg(HopTitle(from));
      break;
    case SketchLink::Knowledge::kAtLeast:
      part.kind = Kind::kLink;
      part.texts << tr("MTU ≥ %1").arg(link.mtu);
      part.toolTip = tr("%1: %2-byte echoes crossed it with don't fragment set, so its MTU is "
                        "at least that.")
                         .arg(stretch)
                         .arg(link.mtu);
      break;
    case SketchLink::Knowledge::kUnknown:
      part.kind = Kind::kUnknownLink;
      part.texts << tr("MTU ?");
      part.toolTip = tr("%1: nothing is known of its MTU.").arg(stretch);
      break;
    case SketchLink::Knowledge::kNoRoute:
      part.kind = Kind::kNoRoute;
      part.texts << tr("no way on");
      part.toolTip = tr("%1: the router says it cannot reach the destination.").arg(stretch);
      break;
    case SketchLink::Knowledge::kNotSent:
      part.kind = Kind::kUnknownLink;
      part.texts << tr("no echo sent");
      part.toolTip = tr("%1: this host sent no echo, so nothing is known of it.").arg(stretch);
      break;
    case SketchLink::Knowledge::kBreak:
      part.kind = Kind::kBreak;
      part.texts << tr("> %1 bytes vanish").arg(link.mtu);
      part.toolTip = tr("%1: sizes above %2 vanish here without an error, so no sender is "
                        "told to send smaller: a black hole.")
                         .arg(stretch)
                         .arg(link.mtu);
      break;
  }
  // A break keeps just its own explanation, even when it is marked as the narrowest link.
  if (link.narrowest && link.knowledge != SketchLink::Knowledge::kBreak)
    part.toolTip += QLatin1Char(' ') + tr("This is the narrowest link: it sets the path MTU.");
  if (link.unseen_hops > 0) {
    // No translation supplies the plural forms, so both are written here.
    const bool one = link.unseen_hops == 1;
    part.texts << (one ? tr("+1 hop") : tr("+%1 hops").arg(link.unseen_hops));
    part.toolTip += QLatin1Char(' ') +
                    (one ? tr("1 router on it is not drawn: it does not matter to the verdict.")
                         : tr("%1 routers on it are not drawn: none of them matters to the "
                              "verdict.")
                               .arg(link.unseen_hops));
  } else if (link.unseen_hops < 0 && link.knowledge != SketchLink::Knowledge::kNoRoute &&
             link.knowledge != SketchLink::Knowledge::kNotSent) {
    part.texts << tr("hops ?");
    part.toolTip += QLatin1Char(' ') + tr("How many routers it has is not known.");
  }
  // The MTU next to the line, what is known of its hops above that.
  const double line_height = text_pixels_ * 1.3;
  // Unlike a node's labels these run upwards: text 0 takes the lower row, text 1 the upper. Each
  // text needs its area at the same index, and both lists must be complete before AddSpeed()
  // appends to them.
  part.textAreas << QRectF(labels.left(), labels.top() + line_height, labels.width(), line_height);
  if (part.texts.size() > 1)
    part.textAreas << QRectF(labels.left(), labels.top(), labels.width(), line_height);
  // Half a text size above and below the line, so that the pointer finds a line only a few pixels
  // thick.
  const double band = text_pixels_ / 2;
  part.area = labels.united(QRectF(line.x1(), line.y1() - band, line.dx(), 2 * band));
  AddSpeed(part, from, to, line);
  parts_.push_back(part);
  shapes_.push_back(shape);
}

void PathPicture::AddSpeed(Part& part, const SketchNode& from, const SketchNode& to,
                           const QLineF& line) {
  if (!speeds_ || speeds_->links.empty())
    return;
  const bool from_known = from.kind == SketchNode::Kind::kThisHost || from.ttl != 0;
  const bool to_destination = to.kind == SketchNode::Kind::kDestination;
  // The tip below and paintEvent() recognise an unmeasured speed by this very text, so it can only
  // be changed in all these places together.
  pathtext::StretchSpeed stretch{"speed ?", false};
  // As the far end, 0 stands for the destination in this call. A router at an unknown distance
  // also has a ttl of 0 and would be taken for it, so such a stretch keeps "speed ?". At the near
  // end 0 is let through only for this machine.
  if (from_known && (to_destination || to.ttl != 0))
    stretch = pathtext::StretchSpeedOf(*speeds_, from.ttl, to_destination ? 0 : to.ttl);
  const QString label = QString::fromStdString(stretch.label);
  // The index is taken before the label is appended: 1 after an MTU alone, 2 where a text about
  // hops stands between. Painting relies on it to tell the speed from the hops.
  part.speed_text = part.texts.size();
  part.texts << label;
  part.textAreas << SpeedRow(line);
  part.area = part.area.united(part.textAreas.back());
  part.bottleneck = stretch.bottleneck;
  // Asked first, so the bottleneck gets its own sentence whatever its label looks like.
  if (stretch.bottleneck) {
    part.toolTip += QLatin1Char(' ') + QString::fromStdString(pathtext::BottleneckText(*speeds_));
  } else if (label.startsWith(QLatin1Char('>'))) {
    // Leaves out the "> " at the front of the label, since the sentence already says "faster
    // than".
    part.toolTip += QLatin1Char(' ') + tr("Its links are faster than %1: the round trips "
                                          "cannot tell more.")
                                           .arg(label.mid(2));
  } else if (stretch.label == "speed ?") {
    part.toolTip += QLatin1Char(' ') + tr("Its speed was not measured.");
  } else {
    part.toolTip += QLatin1Char(' ') + tr("Its slowest link carries %1.").arg(label);
  }
}

// Gives null where the point meets no part. The pointer holds only until the next Layout(), which
// empties parts_.
const PathPicture::Part* PathPicture::PartAt(const QPointF& point) const {
  // Nodes first: their labels may reach into a short link's band.
  for (const bool nodes : {true, false}) {
    for (const Part& part : parts_) {
      if (IsNode(part.kind) == nodes && part.area.contains(point))
        return &part;
    }
  }
  return nullptr;
}

bool PathPicture::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    const auto* help = static_cast<QHelpEvent*>(event);
    if (const Part* part = PartAt(help->pos())) {
      // With the part's rectangle given, Qt hides the tip once the pointer leaves it, so the next
      // part can show its own. The rectangle is rounded outwards to cover the whole area.
      QToolTip::showText(help->globalPos(), WrappedTip(part->toolTip), this,
                         part->area.toAlignedRect());
    } else {
      // Takes down a tip still open from another part when the pointer rests on empty ground.
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QWidget::event(event);
}

void PathPicture::resizeEvent(QResizeEvent* event) {
  // All positions, text sizes and label widths come from the widget's size, so the old layout is
  // of no use after a resize.
  QWidget::resizeEvent(event);
  Layout();
}

void PathPicture::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const PictureColours colours = ColoursFor(palette());
  painter.fillRect(rect(), colours.base);
  const QFont text = TextFont();
  QFont small = text;
  small.setItalic(true);
  // Only narrowing nodes and black holes or reporters have an outline of their own colour; the
  // others differ by their fill alone.
  auto accent = [&colours](Tone tone) {
    switch (tone) {
      case Tone::kNarrow:
        return colours.narrow;
      case Tone::kHole:
        return colours.hole;
      default:
        break;
    }
    return colours.ink;
  };
  auto fill = [&colours](Tone tone) {
    switch (tone) {
      case Tone::kHost:
        return colours.host_fill;
      case Tone::kNarrow:
        return colours.narrow_fill;
      case Tone::kHole:
        return colours.hole_fill;
      case Tone::kAnswer:
        return colours.answer_fill;
      case Tone::kSilent:
        return colours.silent_fill;
      case Tone::kPlain:
        break;
    }
    return colours.router_fill;
  };

  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const Part& part = parts_[i];
    const Shape& shape = shapes_[i];
    if (IsNode(part.kind))
      continue;
    const bool broken = part.kind == Kind::kBreak || part.kind == Kind::kNoRoute;
    // The first case that holds wins: a link that is both the narrowest and the slowest is drawn
    // as the narrowest, and only its speed label still shows the bottleneck's colour.
    QPen pen(broken                            ? colours.hole
             : part.highlighted                ? colours.narrow
             : part.bottleneck                 ? colours.slow
             : part.kind == Kind::kUnknownLink ? colours.faint
                                               : colours.ink);
    // At a text size of 13.7 a marked link is 4.6 pixels thick, any other 2.
    pen.setWidthF(part.highlighted || part.bottleneck ? text_pixels_ / 3 : text_pixels_ / 7);
    if (part.kind == Kind::kUnknownLink || part.kind == Kind::kNoRoute || shape.unseen < 0)
      pen.setStyle(Qt::DashLine);
    painter.setPen(pen);
    if (part.kind == Kind::kBreak) {
      // Two stubs with a gap between them, each cut off by a slanted stroke:
      // the sign of a line that breaks off.
      const QLineF& line = shape.line;
      const QPointF a = line.pointAt(0.4);
      const QPointF b = line.pointAt(0.6);
      painter.drawLine(line.p1(), a);
      painter.drawLine(b, line.p2());
      const double cut = text_pixels_ * 0.7;
      for (const QPointF& end : {a, b})
        painter.drawLine(end + QPointF(-cut / 3, cut), end + QPointF(cut / 3, -cut));
    } else {
      painter.drawLine(shape.line);
    }
    // A bottleneck that is not also the narrowest link keeps its MTU in plain ink, since its
    // colour speaks of the speed and not of the size.
    painter.setPen(part.highlighted || broken || part.kind == Kind::kUnknownLink ? pen.color()
                                                                                 : colours.ink);
    DrawFitted(painter, part.textAreas.value(0), Qt::AlignHCenter | Qt::AlignBottom,
               part.texts.value(0), text);
    // With no text about hops, text 1 is the speed, which has its own row under the line and is
    // drawn below.
    if (part.texts.size() > 1 && part.speed_text != 1) {
      painter.setPen(colours.faint);
      DrawFitted(painter, part.textAreas.value(1), Qt::AlignHCenter | Qt::AlignBottom,
                 part.texts.value(1), small);
    }
    if (part.speed_text >= 0) {
      const QString& speed = part.texts[part.speed_text];
      QFont bold = text;
      bold.setBold(part.bottleneck);
      painter.setPen(part.bottleneck                               ? colours.slow
                     : speed.startsWith(QStringLiteral("speed ?")) ? colours.faint
                                                                   : colours.ink);
      DrawSpeed(painter, part.textAreas.value(part.speed_text), speed, bold);
    }
  }

  // A second pass over the same list, so that nodes lie over any line or link label that reaches
  // into them.
  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const Part& part = parts_[i];
    const Shape& shape = shapes_[i];
    if (!IsNode(part.kind))
      continue;
    const QColor ink = accent(shape.tone);
    QPen pen(ink);
    pen.setWidthF(part.highlighted ? text_pixels_ / 4 : 1.2);
    painter.setPen(pen);
    painter.setBrush(fill(shape.tone));
    if (shape.round)
      painter.drawEllipse(shape.body);
    else
      painter.drawRoundedRect(shape.body, text_pixels_ / 2, text_pixels_ / 2);
    QFont label = text;
    for (int line = 0; line < part.texts.size(); ++line) {
      label.setBold(line == 0 || (part.highlighted && line == 2));
      // Only the note of a highlighted node takes the accent colour; its title and address stay in
      // ink.
      painter.setPen(line == 2 && part.highlighted ? ink : colours.ink);
      DrawFitted(painter, part.textAreas.value(line), Qt::AlignHCenter | Qt::AlignTop,
                 part.texts[line], label);
    }
  }
}

}  // namespace quarnel
