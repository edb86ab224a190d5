// The picture of a path: this machine on the left, the destination on the
// right, the hops that matter between them, and each stretch labelled with
// what is known of its MTU. The hop where the path narrows is highlighted, a
// black hole is drawn as a break after its hop, and stretches of which
// nothing is known are dashed. With link speeds, each stretch also carries
// its speed under its line, and the bottleneck's is drawn thick. Everything
// scales with the widget, and its colours come from the palette (see
// PictureColours).
#pragma once

#include <QRectF>
#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "path/LinkSpeedReport.h"
#include "path/PathReport.h"
#include "pathtext/PathSketch.h"

namespace quarnel {

class PathPicture : public QWidget {
  Q_OBJECT

 public:
  // One thing drawn: a node or the stretch between two, with the texts
  // written on it and its tooltip.
  struct Part {
    enum class Kind : std::uint8_t {
      kThisHost,
      kRouter,
      kNarrowing,
      kBlackHole,
      kReporter,
      kDestination,
      kLink,
      kUnknownLink,
      kBreak,
      kNoRoute,
    };
    Kind kind = Kind::kLink;
    QRectF area;  // where it is drawn, its texts included
    QStringList texts;
    QList<QRectF> textAreas;  // where each of `texts` is written
    QString toolTip;
    bool highlighted = false;  // the narrowing hop and the link it sets
    // A link's speed is texts[speed_text] (-1: none shown).
    qsizetype speed_text = -1;
    bool bottleneck = false;  // the stretch holds the slowest link
  };

  explicit PathPicture(QWidget* parent = nullptr);

  // Draws `report` from now on: called again whenever it grows.
  void SetReport(const path::PathReport& report);
  // Labels the stretches with these link speeds from now on (none: no
  // speeds), for the report last set.
  void SetSpeeds(const path::LinkSpeedReport* speeds);
  // Draws nothing but this host.
  void Clear();

  // What is drawn at the current size, in drawing order.
  const std::vector<Part>& Parts() const { return parts_; }
  // The part at `point`, if any: the tooltip's.
  const Part* PartAt(const QPointF& point) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Which of the palette's colours a part is drawn in.
  enum class Tone : std::uint8_t { kPlain, kHost, kNarrow, kHole, kAnswer, kSilent };

  struct Shape {
    QRectF body;  // a node's box or circle
    QLineF line;  // a link's line
    bool round = false;
    Tone tone = Tone::kPlain;
    int unseen = 0;  // a link's routers not drawn (-1: not known how many)
  };

  void Layout();
  // The node's labels start no higher than `labels_from`.
  void AddNode(const SketchNode& node, const QPointF& centre, double radius, double width,
               double labels_from);
  // Where a link's speed is written, under its line.
  QRectF SpeedRow(const QLineF& line) const;
  // How wide `part`'s text `line` is drawn.
  double LabelWidth(const Part& part, qsizetype line) const;
  // Lets the texts of the node at `end` reach past its column where its
  // neighbour's texts leave room.
  void WidenEndLabels(std::size_t end, std::size_t neighbour, const QRectF& area);
  void AddLink(const SketchLink& link, const SketchNode& from, const SketchNode& to,
               const QLineF& line, const QRectF& labels);
  void AddSpeed(Part& part, const SketchNode& from, const SketchNode& to, const QLineF& line);
  QFont TextFont() const;

  PathSketch sketch_;
  // Only the links and the bottleneck: all that the labels need.
  std::optional<path::LinkSpeedReport> speeds_;
  QString destination_name_;
  bool finished_ = false;
  path::VerdictKind verdict_ = path::VerdictKind::kPending;
  // What carried the probes that the destination answered, the last of
  // them (echoes, or UDP and TCP where it drops echoes).
  ProbeProtocol answered_with_ = ProbeProtocol::kIcmp;
  std::vector<Part> parts_;
  std::vector<Shape> shapes_;  // beside parts_
  double text_pixels_ = 12;
};

}  // namespace quarnel
