// The path picture and the verdict's headline for every verdict, from real
// diagnoses of modelled paths: what must be drawn, where, and what its
// tooltips say; and how it scales.
#include <QApplication>
#include <QHelpEvent>
#include <QPalette>
#include <QTest>
#include <QToolTip>
#include <cerrno>
#include <functional>
#include <vector>

#include "ModelShapes.h"
#include "path/LinkSpeed.h"
#include "path/PathDiagnosis.h"
#include "pathtext/PathSketch.h"
#include "ui/path/PathPicture.h"
#include "ui/path/PathWords.h"
#include "ui/path/PictureColours.h"

using quarnel::PathPicture;
using quarnel::path::PathReport;
using quarnel::path::VerdictKind;
using quarnel::testing::ModelEngine;
using quarnel::testing::ModelPathShape;
using quarnel::testing::ModelRouter;
using quarnel::testing::NarrowAt;
using quarnel::testing::ThreeRouters;
using quarnel::testing::V4;
using Kind = PathPicture::Part::Kind;

Q_DECLARE_METATYPE(VerdictKind)

namespace {

PathReport Diagnose(ModelEngine& engine) {
  quarnel::path::DiagnosisRequest request;
  request.host = "fileserver.example.net";
  request.address = V4(10);
  return quarnel::path::RunDiagnosis(engine, request);
}

PathReport Diagnose(const ModelPathShape& shape, std::uint32_t seed = 1) {
  ModelEngine engine(shape, seed);
  return Diagnose(engine);
}

// The first seed whose run ends on `kind`: some verdicts need chance.
PathReport FirstWith(VerdictKind kind, const ModelPathShape& shape) {
  for (std::uint32_t seed = 1; seed <= 50; ++seed) {
    PathReport report = Diagnose(shape, seed);
    if (report.verdict.kind == kind)
      return report;
  }
  qFatal("no seed gives the verdict");
}

PathReport ReportOf(VerdictKind kind) {
  switch (kind) {
    case VerdictKind::kPathMtu:
      return Diagnose(NarrowAt(2, 1400));
    case VerdictKind::kBlackHole:
      return Diagnose(NarrowAt(1, 1400, false));
    case VerdictKind::kDontFragmentIgnored: {
      ModelPathShape shape = ThreeRouters();
      shape.local_ignores_dont_fragment = true;
      for (ModelRouter& router : shape.routers)
        router.mtu_out = 9000;
      return Diagnose(shape);
    }
    case VerdictKind::kSizeDependentLoss: {
      ModelPathShape shape = NarrowAt(2, 1400);
      shape.routers[1].large_from = 1000;
      shape.routers[1].large_loss_percent = 50;
      return FirstWith(kind, shape);
    }
    case VerdictKind::kPathChanged: {
      ModelEngine engine(NarrowAt(2, 1400));
      engine.ChangeShapeAfter(8, NarrowAt(1, 1300));
      return Diagnose(engine);
    }
    case VerdictKind::kNoAnswer: {
      // Nothing at all answers, not even the routers.
      ModelPathShape shape = NarrowAt(2, 1400);
      shape.destination_answers = false;
      for (quarnel::testing::ModelRouter& router : shape.routers) {
        router.answers_time_exceeded = false;
        router.reports_too_big = false;
      }
      return Diagnose(shape);
    }
    case VerdictKind::kDestinationSilent: {
      ModelPathShape shape = NarrowAt(2, 1400);
      shape.destination_answers = false;
      return Diagnose(shape);
    }
    case VerdictKind::kUnreachable: {
      ModelPathShape shape = ThreeRouters();
      shape.routers[1].unreachable = true;
      return Diagnose(shape);
    }
    case VerdictKind::kCannotSend: {
      ModelEngine engine(NarrowAt(2, 1400));
      engine.RefuseSockets(EPERM);
      return Diagnose(engine);
    }
    case VerdictKind::kPending:
    case VerdictKind::kStopped:
      break;
  }
  qFatal("no model for the verdict");
}

// A diagnosis narrowed at hop 3 and the link speeds after it: the link into
// hop 2 carries 2 Mbit/s, the others 1 Gbit/s.
std::pair<PathReport, quarnel::path::LinkSpeedReport> WithSpeeds() {
  ModelEngine engine(quarnel::testing::WithLinkSpeeds(NarrowAt(2, 1400), 2, 2e6));
  PathReport report = Diagnose(engine);
  quarnel::path::LinkSpeedReport speeds =
      quarnel::path::RunLinkSpeeds(engine, *quarnel::path::LinkSpeedRequestFor(report));
  return {std::move(report), std::move(speeds)};
}

std::vector<const PathPicture::Part*> PartsOf(const PathPicture& picture, Kind kind) {
  std::vector<const PathPicture::Part*> found;
  for (const PathPicture::Part& part : picture.Parts()) {
    if (part.kind == kind)
      found.push_back(&part);
  }
  return found;
}

QString AllTexts(const PathPicture& picture) {
  QStringList texts;
  for (const PathPicture::Part& part : picture.Parts())
    texts << part.texts;
  return texts.join(QLatin1Char('|'));
}

}  // namespace

class PathPictureTest : public QObject {
  Q_OBJECT

 private slots:
  void eachVerdictIsDrawn_data();
  void eachVerdictIsDrawn();
  void aHostIsDrawnAnsweringWhatCarriedItsAnswers();
  void everyTextIsReadableOnLightAndDarkPalettes_data();
  void everyTextIsReadableOnLightAndDarkPalettes();
  void theNarrowingHopShowsItsTooltip();
  void linkSpeedsStandUnderTheirLinksClearOfTheHops_data();
  void linkSpeedsStandUnderTheirLinksClearOfTheHops();
  void scalesWithTheWidget();
  void growsAsProbesReturn();
  void sketchSaysWhatIsKnownOfEachStretch();
  void silencePastTheLastRouterBreaksTheLinkIntoTheHost();
  void aLongHostNameTakesTheRoomBesideIt();
  void whatIsNotKnownIsNotNamed();
};

void PathPictureTest::eachVerdictIsDrawn_data() {
  QTest::addColumn<VerdictKind>("kind");
  QTest::addColumn<QString>("headline");
  // Texts that must be on the picture, and kinds of part that must be there.
  QTest::addColumn<QStringList>("texts");
  QTest::addColumn<QList<int>>("kinds");
  // Texts that must not be there: what the verdict does not stand by.
  QTest::addColumn<QStringList>("absent");
  const auto kinds = [](std::initializer_list<Kind> list) {
    QList<int> out;
    for (const Kind kind : list)
      out << static_cast<int>(kind);
    return out;
  };
  QTest::newRow("path MTU") << VerdictKind::kPathMtu << "Path MTU 1400 bytes"
                            << QStringList{"10.0.0.3", "next hop MTU 1400", "MTU 1400",
                                           "answers echoes"}
                            << kinds({Kind::kThisHost, Kind::kNarrowing, Kind::kDestination})
                            << QStringList{};
  QTest::newRow("black hole") << VerdictKind::kBlackHole
                              << "Black hole: packets above 1400 bytes vanish"
                              << QStringList{"10.0.0.2", "drops larger silently",
                                             "> 1400 bytes vanish"}
                              << kinds({Kind::kBlackHole, Kind::kBreak, Kind::kDestination})
                              << QStringList{};
  QTest::newRow("don't fragment ignored")
      << VerdictKind::kDontFragmentIgnored << "Don't fragment is not honoured"
      << QStringList{"MTU 1500"} << kinds({Kind::kThisHost, Kind::kDestination}) << QStringList{};
  QTest::newRow("size-dependent loss")
      << VerdictKind::kSizeDependentLoss << "Large echoes are lost:" << QStringList{}
      << kinds({Kind::kDestination}) << QStringList{"drops larger silently", "vanish"};
  QTest::newRow("path changed") << VerdictKind::kPathChanged
                                << "The path changed: 1400 bytes, now 1300"
                                << QStringList{"10.0.0.2", "MTU 1300"} << kinds({Kind::kNarrowing})
                                << QStringList{};
  // Nothing can be concluded: no hop stands out, and no MTU is claimed.
  QTest::newRow("no answer") << VerdictKind::kNoAnswer << "No answer"
                             << QStringList{"no answer", "MTU ?"}
                             << kinds({Kind::kThisHost, Kind::kUnknownLink, Kind::kDestination})
                             << QStringList{"next hop MTU", "10.0.0.3", "MTU 1", "MTU ≥"};
  // The routers that answered are drawn, the bound the narrowing one sets,
  // and a host that answers nothing.
  QTest::newRow("destination silent")
      << VerdictKind::kDestinationSilent << "At most 1400 bytes"
      << QStringList{"10.0.0.3", "next hop MTU 1400", "no answer"}
      << kinds({Kind::kThisHost, Kind::kDestination}) << QStringList{"answers echoes"};
  // The router that says so is drawn, and the way on from it is cut.
  QTest::newRow("unreachable") << VerdictKind::kUnreachable
                               << "Unreachable: 10.0.0.2 reports no way there"
                               << QStringList{"hop 2",     "10.0.0.2",          "cannot reach it",
                                              "no way on", "cannot be reached", "+1 hop"}
                               << kinds({Kind::kReporter, Kind::kNoRoute, Kind::kDestination})
                               << QStringList{"no answer", "next hop MTU", "hop(s)"};
  QTest::newRow("cannot send") << VerdictKind::kCannotSend << "Cannot send echoes: no ICMP socket"
                               << QStringList{"no echo sent", "not probed"}
                               << kinds({Kind::kThisHost, Kind::kDestination})
                               << QStringList{"no answer", "MTU ?"};
}

void PathPictureTest::aHostIsDrawnAnsweringWhatCarriedItsAnswers() {
  struct Case {
    const char* answers;
    std::function<void(ModelPathShape&)> make;
  };
  const std::vector<Case> cases{
      {"answers echoes", [](ModelPathShape&) {}},
      {"answers UDP", [](ModelPathShape& s) { s.answers_echoes = false; }},
      {"answers TCP",
       [](ModelPathShape& s) {
         s.answers_echoes = false;
         s.answers_udp = false;
         s.tcp_ports = {443};
       }},
  };
  for (const Case& c : cases) {
    ModelPathShape shape = NarrowAt(2, 1400);
    c.make(shape);
    PathPicture picture;
    picture.resize(800, 220);
    picture.SetReport(Diagnose(shape));
    const QString drawn = AllTexts(picture);
    QVERIFY2(drawn.contains(QString::fromUtf8(c.answers)), qPrintable(drawn));
    QCOMPARE(drawn.count(QStringLiteral("answers ")), 1);
  }
}

void PathPictureTest::eachVerdictIsDrawn() {
  QFETCH(VerdictKind, kind);
  QFETCH(QString, headline);
  QFETCH(QStringList, texts);
  QFETCH(QList<int>, kinds);
  QFETCH(QStringList, absent);
  const PathReport report = ReportOf(kind);
  QCOMPARE(report.verdict.kind, kind);
  QVERIFY2(quarnel::VerdictHeadline(report).startsWith(headline),
           qPrintable(quarnel::VerdictHeadline(report)));

  PathPicture picture;
  picture.resize(800, 220);
  picture.SetReport(report);
  QVERIFY(!picture.grab().isNull());
  const QString drawn = AllTexts(picture);
  for (const QString& text : texts)
    QVERIFY2(drawn.contains(text), qPrintable(text + " not in " + drawn));
  for (const int wanted : kinds)
    QVERIFY2(!PartsOf(picture, static_cast<Kind>(wanted)).empty(), qPrintable(drawn));
  for (const QString& text : absent)
    QVERIFY2(!drawn.contains(text), qPrintable(text + " in " + drawn));
  if (!absent.isEmpty()) {
    for (const PathPicture::Part& part : picture.Parts())
      QVERIFY2(!part.highlighted || part.kind == Kind::kReporter, qPrintable(drawn));
  }

  // This machine first, the destination last; nodes and links alternate
  // left to right; every part within the picture and with a tooltip.
  const auto& parts = picture.Parts();
  QCOMPARE(parts.front().kind, Kind::kThisHost);
  const auto nodes = std::count_if(parts.begin(), parts.end(), [](const auto& part) {
    return part.kind != Kind::kLink && part.kind != Kind::kUnknownLink &&
           part.kind != Kind::kBreak && part.kind != Kind::kNoRoute;
  });
  QCOMPARE(static_cast<std::size_t>(nodes) * 2 - 1, parts.size());
  for (const PathPicture::Part& part : parts)
    QCOMPARE(part.textAreas.size(), part.texts.size());
  QCOMPARE(parts[static_cast<std::size_t>(nodes) - 1].kind, Kind::kDestination);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    QVERIFY(QRectF(picture.rect()).adjusted(-1, -1, 1, 1).contains(parts[i].area));
    QVERIFY(!parts[i].toolTip.isEmpty());
    if (i > 0 && i < static_cast<std::size_t>(nodes))
      QVERIFY(parts[i].area.left() > parts[i - 1].area.left());
  }

  // Where the path narrows stands out, and a black hole's break follows its hop.
  if (kind == VerdictKind::kPathMtu || kind == VerdictKind::kBlackHole) {
    const Kind hop_kind = kind == VerdictKind::kPathMtu ? Kind::kNarrowing : Kind::kBlackHole;
    const auto node = std::find_if(parts.begin(), parts.end(),
                                   [&](const auto& part) { return part.kind == hop_kind; });
    QVERIFY(node->highlighted);
    const auto index = static_cast<std::size_t>(node - parts.begin());
    const PathPicture::Part& after = parts[static_cast<std::size_t>(nodes) + index];
    QVERIFY(after.highlighted);
    QCOMPARE(after.kind, kind == VerdictKind::kPathMtu ? Kind::kLink : Kind::kBreak);
  }
}

void PathPictureTest::everyTextIsReadableOnLightAndDarkPalettes_data() {
  QTest::addColumn<QColor>("base");
  QTest::addColumn<QColor>("text");
  QTest::addColumn<VerdictKind>("kind");
  // With link speeds drawn: those of WithSpeeds(), whatever `kind`.
  QTest::addColumn<bool>("speeds");
  const std::initializer_list<std::pair<const char*, VerdictKind>> verdicts{
      {"path MTU", VerdictKind::kPathMtu},         {"black hole", VerdictKind::kBlackHole},
      {"no answer", VerdictKind::kNoAnswer},       {"unreachable", VerdictKind::kUnreachable},
      {"path changed", VerdictKind::kPathChanged}, {"link speeds", VerdictKind::kPathMtu}};
  for (const auto& [name, kind] : verdicts) {
    const bool speeds = std::string_view(name) == "link speeds";
    QTest::addRow("light, %s", name) << QColor(Qt::white) << QColor(Qt::black) << kind << speeds;
    QTest::addRow("dark, %s", name)
        << QColor(0x24, 0x24, 0x24) << QColor(0xe6, 0xe6, 0xe6) << kind << speeds;
    // A palette whose own text is too faint: the picture reads all the same.
    QTest::addRow("grey, %s", name)
        << QColor(0x50, 0x50, 0x50) << QColor(0x80, 0x80, 0x80) << kind << speeds;
  }
}

// Reads the drawn picture's pixels: within each text's row, the pixel that
// stands out most from the base is the text's own colour where a stroke
// covers it fully.
void PathPictureTest::everyTextIsReadableOnLightAndDarkPalettes() {
  QFETCH(QColor, base);
  QFETCH(QColor, text);
  QFETCH(VerdictKind, kind);
  QFETCH(bool, speeds);
  PathPicture picture;
  QPalette palette = picture.palette();
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Window, base);
  palette.setColor(QPalette::WindowText, text);
  picture.setPalette(palette);
  picture.resize(900, 240);
  if (speeds) {
    const auto [report, measured] = WithSpeeds();
    picture.SetReport(report);
    picture.SetSpeeds(&measured);
    QVERIFY(std::any_of(picture.Parts().begin(), picture.Parts().end(),
                        [](const PathPicture::Part& part) { return part.bottleneck; }));
  } else {
    picture.SetReport(ReportOf(kind));
  }
  const QImage image = picture.grab().toImage();
  QCOMPARE(image.pixelColor(1, 1), base);
  double least = 21;
  QString faintest;
  for (const PathPicture::Part& part : picture.Parts()) {
    for (qsizetype i = 0; i < part.texts.size(); ++i) {
      const QRect row = part.textAreas[i].toAlignedRect().intersected(image.rect());
      double best = 1;
      for (int y = row.top(); y <= row.bottom(); ++y) {
        for (int x = row.left(); x <= row.right(); ++x)
          best = std::max(best, quarnel::ContrastRatio(image.pixelColor(x, y), base));
      }
      QVERIFY2(best >= quarnel::kLeastTextContrast,
               qPrintable(QStringLiteral("%1: %2:1").arg(part.texts[i]).arg(best, 0, 'f', 2)));
      if (best < least) {
        least = best;
        faintest = part.texts[i];
      }
    }
  }
  qInfo("least contrast %.2f:1 (\"%s\")", least, qPrintable(faintest));
}

void PathPictureTest::linkSpeedsStandUnderTheirLinksClearOfTheHops_data() {
  QTest::addColumn<QSize>("size");
  QTest::newRow("usual") << QSize(900, 240);
  QTest::newRow("smallest") << QSize(320, 130);
  QTest::newRow("wide and low") << QSize(1400, 130);
  QTest::newRow("narrow and tall") << QSize(320, 400);
}

// The speeds' row is the one thing under a link: it must run into no hop's
// circle or labels, at any size.
void PathPictureTest::linkSpeedsStandUnderTheirLinksClearOfTheHops() {
  QFETCH(QSize, size);
  const auto [report, speeds] = WithSpeeds();
  PathPicture picture;
  picture.resize(size);
  picture.SetReport(report);
  picture.SetSpeeds(&speeds);
  std::vector<QRectF> nodes;
  for (const PathPicture::Part& part : picture.Parts()) {
    if (part.kind != Kind::kLink && part.kind != Kind::kUnknownLink)
      nodes.insert(nodes.end(), part.textAreas.begin(), part.textAreas.end());
  }
  int written = 0;
  for (const PathPicture::Part& part : picture.Parts()) {
    if (part.speed_text < 0)
      continue;
    ++written;
    const QRectF row = part.textAreas[part.speed_text];
    QVERIFY(QRectF(picture.rect()).contains(row));
    for (const QRectF& node : nodes)
      QVERIFY2(!row.intersects(node), qPrintable(part.texts[part.speed_text]));
  }
  QCOMPARE(written, static_cast<int>(picture.Parts().size() / 2));
  // Without speeds the picture is as it was.
  PathPicture plain;
  plain.resize(size);
  plain.SetReport(report);
  picture.SetSpeeds(nullptr);
  QCOMPARE(picture.Parts().size(), plain.Parts().size());
  for (std::size_t i = 0; i < plain.Parts().size(); ++i) {
    QCOMPARE(picture.Parts()[i].texts, plain.Parts()[i].texts);
    QCOMPARE(picture.Parts()[i].textAreas, plain.Parts()[i].textAreas);
  }
}

void PathPictureTest::theNarrowingHopShowsItsTooltip() {
  PathPicture picture;
  picture.resize(800, 220);
  picture.show();
  QVERIFY(QTest::qWaitForWindowExposed(&picture));
  picture.SetReport(ReportOf(VerdictKind::kPathMtu));
  const PathPicture::Part& narrowing = *PartsOf(picture, Kind::kNarrowing).front();
  const QPoint at = narrowing.area.center().toPoint();
  QCOMPARE(picture.PartAt(at), &narrowing);
  QHelpEvent help(QEvent::ToolTip, at, picture.mapToGlobal(at));
  QApplication::sendEvent(&picture, &help);
  QTRY_VERIFY(QToolTip::isVisible());
  QCOMPARE(QToolTip::text(), quarnel::WrappedTip(narrowing.toolTip));
  // It wraps, rather than standing on one line as wide as the screen.
  QWidget* tip = nullptr;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->inherits("QTipLabel") && widget->isVisible())
      tip = widget;
  }
  QVERIFY(tip != nullptr);
  QVERIFY2(tip->width() < 500, qPrintable(QString::number(tip->width())));
  QVERIFY(tip->height() > 2 * tip->fontMetrics().height());
  QVERIFY(narrowing.toolTip.contains(QStringLiteral("10.0.0.3")));
  QVERIFY(narrowing.toolTip.contains(QStringLiteral("1400")));
  QToolTip::hideText();
}

void PathPictureTest::scalesWithTheWidget() {
  PathPicture picture;
  picture.SetReport(ReportOf(VerdictKind::kBlackHole));
  // Grabbing lays out a hidden widget at its new size, as showing would.
  picture.resize(400, 140);
  picture.grab();
  const auto small = picture.Parts();
  picture.resize(1200, 420);
  picture.grab();
  const auto large = picture.Parts();
  QCOMPARE(large.size(), small.size());
  for (std::size_t i = 0; i < large.size(); ++i) {
    QVERIFY(large[i].area.width() > small[i].area.width() * 2);
    QVERIFY(large[i].area.height() > small[i].area.height());
    QVERIFY(QRectF(picture.rect()).adjusted(-1, -1, 1, 1).contains(large[i].area));
  }
}

void PathPictureTest::growsAsProbesReturn() {
  ModelEngine engine(NarrowAt(1, 1400, false));
  quarnel::path::DiagnosisRequest request;
  request.host = "fileserver.example.net";
  request.address = V4(10);
  quarnel::path::PathDiagnosis diagnosis(engine, request);
  PathPicture picture;
  picture.resize(800, 220);
  diagnosis.Start();
  picture.SetReport(diagnosis.Report());
  // At first: this machine, a stretch of which nothing is known, the
  // destination that has not answered yet.
  QCOMPARE(picture.Parts().size(), 3u);
  QCOMPARE(PartsOf(picture, Kind::kUnknownLink).size(), 1u);
  QVERIFY(PartsOf(picture, Kind::kDestination)
              .front()
              ->texts.contains(QStringLiteral("waiting for an answer")));
  std::size_t most = 0;
  bool router_before_the_end = false;
  while (!diagnosis.Finished()) {
    std::optional<quarnel::EngineClock::time_point> until = diagnosis.NextWake();
    engine.Wait(until);
    if (diagnosis.Advance(engine.Collect())) {
      picture.SetReport(diagnosis.Report());
      most = std::max(most, picture.Parts().size());
      if (!diagnosis.Finished() && !PartsOf(picture, Kind::kRouter).empty())
        router_before_the_end = true;
    }
  }
  QVERIFY(router_before_the_end);
  QVERIFY(most > 3);
  QVERIFY(!PartsOf(picture, Kind::kBreak).empty());
}

void PathPictureTest::sketchSaysWhatIsKnownOfEachStretch() {
  using quarnel::SketchLink;
  using quarnel::path::Hop;
  using quarnel::path::HopRole;
  using quarnel::path::ProbeRecord;
  // Routers seen at hops 2 and 5, the destination at 7; hop 5 reported
  // 1300 for its next link; a 1300-byte echo came back, and a 1400-byte one
  // drew "time exceeded" from hop 2 but was too big at hop 5.
  PathReport report;
  report.request.address = V4(10);
  report.interface_mtu = 1500;
  report.hops = {Hop{2, V4(2), HopRole::kRouter, 0}, Hop{5, V4(5), HopRole::kNarrowing, 1300},
                 Hop{7, V4(10), HopRole::kDestination, 0}};
  auto probe = [](std::uint32_t size, quarnel::EchoOutcomeKind outcome, std::uint8_t ttl,
                  std::uint8_t hop, std::uint8_t from) {
    ProbeRecord record;
    record.packet_size = size;
    record.finished = true;
    record.outcome = outcome;
    record.ttl = ttl;
    record.hop = hop;
    record.from = V4(from);
    return record;
  };
  report.probes = {probe(1300, quarnel::EchoOutcomeKind::kReply, 64, 7, 10),
                   probe(1400, quarnel::EchoOutcomeKind::kTimeExceeded, 2, 2, 2),
                   probe(1400, quarnel::EchoOutcomeKind::kTooBig, 64, 5, 5)};
  report.verdict.kind = VerdictKind::kPathMtu;
  report.verdict.mtu = 1300;
  report.verdict.narrowing = report.hops[1];

  const quarnel::PathSketch sketch = quarnel::SketchOf(report);
  QCOMPARE(sketch.nodes.size(), 4u);
  QCOMPARE(sketch.links.size(), 3u);
  // This host to hop 2: one router unseen, so its own link's 1500 does not
  // stand for the stretch; the 1400 bytes that reached hop 2 do.
  QCOMPARE(sketch.links[0].unseen_hops, 1);
  QCOMPARE(sketch.links[0].knowledge, SketchLink::Knowledge::kAtLeast);
  QCOMPARE(sketch.links[0].mtu, 1400u);
  // Hop 2 to hop 5: the too-big report came from hop 5, so 1400 reached it.
  QCOMPARE(sketch.links[1].unseen_hops, 2);
  QCOMPARE(sketch.links[1].mtu, 1400u);
  // Hop 5 to the destination: told 1300, which sets the path MTU; only the
  // first of its two links is told, so the stretch is known as at least the
  // echo that crossed it.
  QCOMPARE(sketch.links[2].unseen_hops, 1);
  QCOMPARE(sketch.links[2].knowledge, SketchLink::Knowledge::kAtLeast);
  QCOMPARE(sketch.links[2].mtu, 1300u);

  // With no hop between, the report stands for the link and marks it.
  report.hops[2].ttl = 6;
  const quarnel::PathSketch direct = quarnel::SketchOf(report);
  QCOMPARE(direct.links[2].unseen_hops, 0);
  QCOMPARE(direct.links[2].knowledge, SketchLink::Knowledge::kExact);
  QCOMPARE(direct.links[2].mtu, 1300u);
  QVERIFY(direct.links[2].narrowest);
  QVERIFY(!direct.links[0].narrowest && !direct.links[1].narrowest);
}

// Every router forwarded the large echoes and the host did not answer them:
// the last router is no black hole, the link into the host is broken.
void PathPictureTest::silencePastTheLastRouterBreaksTheLinkIntoTheHost() {
  using quarnel::SketchLink;
  using quarnel::SketchNode;
  using quarnel::path::Hop;
  using quarnel::path::HopRole;
  PathReport report;
  report.request.address = V4(10);
  report.interface_mtu = 1500;
  report.hops = {Hop{3, V4(3), HopRole::kBlackHole, 1000},
                 Hop{4, V4(10), HopRole::kDestination, 0}};
  report.verdict.kind = VerdictKind::kBlackHole;
  report.verdict.mtu = 1000;
  report.verdict.narrowing = report.hops[0];
  report.verdict.vanish_from_ttl = 4;
  report.verdict.beyond_last_router = true;
  const quarnel::PathSketch sketch = quarnel::SketchOf(report);
  QCOMPARE(sketch.nodes.size(), 3u);
  QCOMPARE(sketch.nodes[1].kind, SketchNode::Kind::kRouter);
  QCOMPARE(sketch.links.back().knowledge, SketchLink::Knowledge::kBreak);
  QCOMPARE(sketch.links.back().mtu, 1000u);
  QCOMPARE(sketch.links.front().knowledge == SketchLink::Knowledge::kBreak, false);
}

// A name longer than its column is written whole where the picture has room
// beside it, short of its neighbour's texts.
void PathPictureTest::aLongHostNameTakesTheRoomBesideIt() {
  PathReport report = ReportOf(VerdictKind::kPathMtu);
  const QString name = QStringLiteral("fileserver-7.example.net");
  report.request.host = name.toStdString();
  PathPicture picture;
  picture.resize(800, 190);
  picture.SetReport(report);
  const PathPicture::Part& destination = *PartsOf(picture, Kind::kDestination).front();
  const auto at = &destination - picture.Parts().data();
  QCOMPARE(destination.texts.value(0), name);
  const QRectF row = destination.textAreas[0];
  QFont bold = picture.font();
  bold.setPixelSize(static_cast<int>(row.height() / 1.3));
  bold.setBold(true);
  QVERIFY2(QFontMetricsF(bold).horizontalAdvance(name) <= row.width(),
           qPrintable(QString::number(row.width())));
  // Wider than its column where the name needs it (the font decides).
  const double column = (picture.width() - 16) / 5.0;
  if (QFontMetricsF(bold).horizontalAdvance(name) > column)
    QVERIFY(row.width() > column);
  QVERIFY(QRectF(picture.rect()).contains(row));
  // Its neighbour's rows span their column; their texts stand in the middle.
  const PathPicture::Part& neighbour = picture.Parts()[static_cast<std::size_t>(at - 1)];
  for (const QRectF& text : neighbour.textAreas)
    QVERIFY(row.left() > text.center().x());
}

// A router whose distance no probe told is no "hop ?", and a run stopped
// before the destination answered does not call it silent.
void PathPictureTest::whatIsNotKnownIsNotNamed() {
  PathReport unreachable = ReportOf(VerdictKind::kUnreachable);
  for (quarnel::path::ProbeRecord& probe : unreachable.probes) {
    if (probe.from == unreachable.verdict.reporter) {
      probe.outcome = quarnel::EchoOutcomeKind::kUnreachable;
      probe.hop = 0;
    }
  }
  PathPicture picture;
  picture.resize(700, 190);
  picture.SetReport(unreachable);
  const PathPicture::Part& reporter = *PartsOf(picture, Kind::kReporter).front();
  QVERIFY2(reporter.texts.contains(QStringLiteral("router")), qPrintable(reporter.texts.join('|')));
  QVERIFY(!AllTexts(picture).contains(QStringLiteral("hop ?")));

  PathReport stopped = ReportOf(VerdictKind::kNoAnswer);
  stopped.verdict.kind = VerdictKind::kStopped;
  picture.SetReport(stopped);
  const PathPicture::Part& destination = *PartsOf(picture, Kind::kDestination).front();
  QVERIFY2(destination.texts.contains(QStringLiteral("no answer yet")),
           qPrintable(destination.texts.join('|')));
  QVERIFY(!destination.texts.contains(QStringLiteral("no answer")));
}

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  PathPictureTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_path_picture.moc"
