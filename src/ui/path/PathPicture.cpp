#include "ui/path/PathPicture.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

#include "ui/path/PathWords.h"

namespace quarnel {
namespace {

using Kind = PathPicture::Part::Kind;

const QColor kInk(0x30, 0x30, 0x30);
const QColor kFaint(0x90, 0x90, 0x90);
const QColor kHostFill(0xd6, 0xe6, 0xf5);
const QColor kRouterFill(0xea, 0xea, 0xea);
const QColor kNarrowFill(0xff, 0xc0, 0x70);
const QColor kNarrowInk(0xd0, 0x6a, 0x00);
const QColor kHoleInk(0xc0, 0x10, 0x10);
const QColor kHoleFill(0xf4, 0xb8, 0xb8);
const QColor kAnsweredFill(0xc8, 0xea, 0xc8);
const QColor kSilentFill(0xf0, 0xd0, 0xd0);

QString HopTitle(const SketchNode& node) {
  return node.ttl != 0 ? PathPicture::tr("hop %1").arg(node.ttl) : PathPicture::tr("hop ?");
}

// Draws `text` in `row`, a little smaller where it would not fit, and cut
// short where even that does not.
void DrawFitted(QPainter& painter, const QRectF& row, int flags, const QString& text, QFont font) {
  const int full = font.pixelSize();
  for (int pixels = full; pixels >= full * 3 / 4; --pixels) {
    font.setPixelSize(pixels);
    if (QFontMetricsF(font).horizontalAdvance(text) <= row.width())
      break;
  }
  painter.setFont(font);
  painter.drawText(
      row, flags,
      QFontMetrics(font).elidedText(text, Qt::ElideRight, static_cast<int>(row.width())));
}

bool IsNode(Kind kind) {
  return kind != Kind::kLink && kind != Kind::kUnknownLink && kind != Kind::kBreak;
}

}  // namespace

PathPicture::PathPicture(QWidget* parent) : QWidget(parent) {
  setAccessibleName(tr("Picture of the path"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setAttribute(Qt::WA_OpaquePaintEvent);
  Clear();
}

QSize PathPicture::sizeHint() const {
  return {640, 190};
}

QSize PathPicture::minimumSizeHint() const {
  return {320, 130};
}

void PathPicture::Clear() {
  sketch_ = PathSketch{};
  sketch_.nodes.push_back(SketchNode{SketchNode::Kind::kThisHost, 0, std::nullopt, 0, true});
  destination_name_.clear();
  Layout();
}

void PathPicture::SetReport(const path::PathReport& report) {
  sketch_ = SketchOf(report);
  destination_name_ = QString::fromStdString(report.request.host);
  finished_ = report.verdict.kind != path::VerdictKind::kPending;
  Layout();
}

QFont PathPicture::TextFont() const {
  QFont text = font();
  text.setPixelSize(static_cast<int>(text_pixels_));
  return text;
}

void PathPicture::Layout() {
  parts_.clear();
  shapes_.clear();
  const QRectF area = QRectF(rect()).adjusted(8, 6, -8, -6);
  const auto count = static_cast<double>(sketch_.nodes.size());
  const double column = area.width() / std::max(count, 2.0);
  text_pixels_ = std::clamp(std::min(area.height() / 13.0, column / 8.0), 9.0, 20.0);
  const double radius = std::clamp(std::min(area.height() * 0.14, column * 0.2), 8.0, 46.0);
  const double line_height = text_pixels_ * 1.3;
  const double half_height = radius * 0.8;
  // Two rows of link labels above the nodes, up to three of node labels
  // below them.
  const double needed = 2 * line_height + 2 + 2 * half_height + 4 + 3 * line_height;
  const double top = area.top() + std::max(0.0, (area.height() - needed) / 2);
  const double centre_y = top + 2 * line_height + 2 + half_height;
  auto centre_of = [&](std::size_t i) {
    return QPointF(area.left() + column * (static_cast<double>(i) + 0.5), centre_y);
  };
  for (std::size_t i = 0; i < sketch_.nodes.size(); ++i)
    AddNode(sketch_.nodes[i], centre_of(i), radius, column);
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

void PathPicture::AddNode(const SketchNode& node, const QPointF& centre, double radius,
                          double width) {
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
      if (node.mtu != 0)
        part.texts << tr("next hop MTU %1").arg(node.mtu);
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
      part.texts << HopTitle(node) << address << tr("drops larger silently");
      part.toolTip = tr("%1: %2 is the last hop that large echoes reach. Beyond it sizes above "
                        "%3 vanish without an error: a black hole.")
                         .arg(HopTitle(node), address)
                         .arg(node.mtu);
      break;
    case SketchNode::Kind::kDestination: {
      part.kind = Kind::kDestination;
      const QString name = destination_name_.isEmpty() ? address : destination_name_;
      part.texts << name;
      if (address != name)
        part.texts << address;
      const QString state = node.answered ? tr("answers echoes")
                            : finished_   ? tr("no answer")
                                          : tr("waiting for an answer");
      part.texts << state;
      part.toolTip = tr("The destination %1 (%2): %3.").arg(name, address, state);
      if (node.ttl != 0)
        part.toolTip += QLatin1Char(' ') + tr("It is %n hop(s) away.", nullptr, node.ttl);
      break;
    }
  }
  shape.fill = kRouterFill;
  shape.ink = kInk;
  switch (node.kind) {
    case SketchNode::Kind::kThisHost:
      shape.fill = kHostFill;
      break;
    case SketchNode::Kind::kNarrowing:
      shape.fill = kNarrowFill;
      shape.ink = kNarrowInk;
      break;
    case SketchNode::Kind::kBlackHole:
      shape.fill = kHoleFill;
      shape.ink = kHoleInk;
      break;
    case SketchNode::Kind::kDestination:
      shape.fill = node.answered ? kAnsweredFill : finished_ ? kSilentFill : kRouterFill;
      break;
    case SketchNode::Kind::kRouter:
      break;
  }
  const bool end =
      node.kind == SketchNode::Kind::kThisHost || node.kind == SketchNode::Kind::kDestination;
  shape.round = !end;
  const double half_width = end ? std::min(width * 0.42, radius * 1.5) : radius * 0.75;
  const double half_height = end ? radius * 0.8 : radius * 0.75;
  shape.body =
      QRectF(centre.x() - half_width, centre.y() - half_height, 2 * half_width, 2 * half_height);
  const double line_height = text_pixels_ * 1.3;
  shape.labels = QRectF(centre.x() - width / 2, shape.body.bottom() + 4, width,
                        line_height * static_cast<double>(part.texts.size()));
  part.area = shape.body.united(shape.labels);
  parts_.push_back(part);
  shapes_.push_back(shape);
}

void PathPicture::AddLink(const SketchLink& link, const SketchNode& from, const SketchNode& to,
                          const QLineF& line, const QRectF& labels) {
  Part part;
  Shape shape;
  shape.line = line;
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
    case SketchLink::Knowledge::kBreak:
      part.kind = Kind::kBreak;
      part.texts << tr("> %1 vanish").arg(link.mtu);
      part.toolTip = tr("%1: sizes above %2 vanish here without an error, so no sender is "
                        "told to send smaller: a black hole.")
                         .arg(stretch)
                         .arg(link.mtu);
      break;
  }
  if (link.narrowest && link.knowledge != SketchLink::Knowledge::kBreak)
    part.toolTip += QLatin1Char(' ') + tr("This is the narrowest link: it sets the path MTU.");
  if (link.unseen_hops > 0) {
    part.texts << tr("+%n hop(s)", nullptr, link.unseen_hops);
    part.toolTip += QLatin1Char(' ') + tr("%n router(s) on it are not drawn: none of them "
                                          "matters to the verdict.",
                                          nullptr, link.unseen_hops);
  } else if (link.unseen_hops < 0) {
    part.texts << tr("hops ?");
    part.toolTip += QLatin1Char(' ') + tr("How many routers it has is not known.");
  }
  shape.labels = labels;
  const double band = text_pixels_ / 2;
  part.area = labels.united(QRectF(line.x1(), line.y1() - band, line.dx(), 2 * band));
  parts_.push_back(part);
  shapes_.push_back(shape);
}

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
      QToolTip::showText(help->globalPos(), part->toolTip, this, part->area.toAlignedRect());
    } else {
      QToolTip::hideText();
      event->ignore();
    }
    return true;
  }
  return QWidget::event(event);
}

void PathPicture::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void PathPicture::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), palette().base());
  const QFont text = TextFont();
  QFont small = text;
  small.setItalic(true);
  const double line_height = text_pixels_ * 1.3;

  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const Part& part = parts_[i];
    const Shape& shape = shapes_[i];
    if (IsNode(part.kind))
      continue;
    QPen pen(part.kind == Kind::kBreak         ? kHoleInk
             : part.highlighted                ? kNarrowInk
             : part.kind == Kind::kUnknownLink ? kFaint
                                               : kInk);
    pen.setWidthF(part.highlighted ? text_pixels_ / 3 : text_pixels_ / 7);
    if (part.kind == Kind::kUnknownLink || shape.unseen < 0)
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
    // The MTU next to the line, what is known of its hops above that.
    const QRectF near(shape.labels.left(), shape.labels.top() + line_height, shape.labels.width(),
                      line_height);
    painter.setPen(pen.color());
    DrawFitted(painter, near, Qt::AlignHCenter | Qt::AlignBottom, part.texts.value(0), text);
    if (part.texts.size() > 1) {
      painter.setPen(kFaint);
      const QRectF far(shape.labels.left(), shape.labels.top(), shape.labels.width(), line_height);
      DrawFitted(painter, far, Qt::AlignHCenter | Qt::AlignBottom, part.texts.value(1), small);
    }
  }

  for (std::size_t i = 0; i < parts_.size(); ++i) {
    const Part& part = parts_[i];
    const Shape& shape = shapes_[i];
    if (!IsNode(part.kind))
      continue;
    const QColor ink = shape.ink;
    QPen pen(ink);
    pen.setWidthF(part.highlighted ? text_pixels_ / 4 : 1.2);
    painter.setPen(pen);
    painter.setBrush(shape.fill);
    if (shape.round)
      painter.drawEllipse(shape.body);
    else
      painter.drawRoundedRect(shape.body, text_pixels_ / 2, text_pixels_ / 2);
    QFont label = text;
    for (int line = 0; line < part.texts.size(); ++line) {
      label.setBold(line == 0 || (part.highlighted && line == 2));
      painter.setPen(line == 2 && part.highlighted ? ink : kInk);
      const QRectF row(shape.labels.left(), shape.labels.top() + line * line_height,
                       shape.labels.width(), line_height);
      DrawFitted(painter, row, Qt::AlignHCenter | Qt::AlignTop, part.texts[line], label);
    }
  }
}

}  // namespace quarnel
