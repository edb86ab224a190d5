// Pictures of the path window at the end of a run, one for every verdict, in
// a light and a dark palette, to look at: not a test. Over modelled paths:
//
//   path_window_shots DIR
//
// or over the system's engine, towards HOST (for a test network's verdicts):
//
//   path_window_shots DIR NAME HOST
//
// Writes DIR/NAME-light.png and DIR/NAME-dark.png for each run; with
// QUARNEL_SHOTS_SMALLEST set, of the window at its smallest size, with
// QUARNEL_SHOTS_SIZE=WxH at that size (760x640 otherwise); with
// QUARNEL_SHOTS_ONLY=NAME, of that modelled run alone. The run
// "link-speeds" ticks Link speeds.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QSignalSpy>
#include <QStyleFactory>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <functional>

#include "ModelEngine.h"
#include "ModelShapes.h"
#include "RealTimeModelEngine.h"
#include "path/PathDiagnosis.h"
#include "probe/choice/EngineChoice.h"
#include "ui/QuarnelApplication.h"
#include "ui/path/PathWindow.h"

using quarnel::EchoEngine;
using quarnel::PathWindow;
using quarnel::path::VerdictKind;
using quarnel::testing::ModelPathShape;
using quarnel::testing::NarrowAt;
using quarnel::testing::RealTimeModelEngine;

namespace {

// Only the roles set here are dark; the rest keep the default palette's colours.
QPalette Dark() {
  QPalette dark;
  const QColor window(0x2d, 0x2d, 0x2d);
  const QColor text(0xe6, 0xe6, 0xe6);
  dark.setColor(QPalette::Window, window);
  dark.setColor(QPalette::WindowText, text);
  dark.setColor(QPalette::Base, QColor(0x24, 0x24, 0x24));
  dark.setColor(QPalette::AlternateBase, window);
  dark.setColor(QPalette::Text, text);
  dark.setColor(QPalette::Button, window);
  dark.setColor(QPalette::ButtonText, text);
  dark.setColor(QPalette::ToolTipBase, window);
  dark.setColor(QPalette::ToolTipText, text);
  dark.setColor(QPalette::Highlight, QColor(0x3d, 0x6e, 0xb4));
  dark.setColor(QPalette::HighlightedText, Qt::white);
  // Must follow the general ButtonText line above, which sets the colour for every group and would
  // overwrite this one.
  dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x80, 0x80, 0x80));
  return dark;
}

// Runs the window to its end (or stops it after `stop_after_ms`) and saves
// what it shows.
bool Shoot(EchoEngine& engine, const QString& host, const QString& file, int stop_after_ms,
           bool speeds = false) {
  PathWindow window(engine, {host});
  window.findChild<QCheckBox*>(QStringLiteral("chkSpeeds"))->setChecked(speeds);
  QSize size(760, 640);
  const QStringList asked = qEnvironmentVariable("QUARNEL_SHOTS_SIZE").split(QLatin1Char('x'));
  if (asked.size() == 2)
    size = QSize(asked[0].toInt(), asked[1].toInt());
  if (qEnvironmentVariableIsSet("QUARNEL_SHOTS_SMALLEST"))
    size = window.minimumSizeHint().expandedTo(window.minimumSize());
  window.resize(size);
  window.show();
  QSignalSpy ended(&window, &PathWindow::RunEnded);
  window.StartOrStop();
  if (stop_after_ms > 0)
    QTimer::singleShot(stop_after_ms, &window, [&window] { window.StartOrStop(); });
  if (!ended.wait(60000))
    return false;
  QApplication::processEvents();
  return window.grab().save(file);
}

// The seed whose virtual run ends on `kind`: some verdicts need chance.
std::uint32_t SeedFor(VerdictKind kind, const ModelPathShape& shape) {
  // Each seed gets a fresh engine, so no trial inherits state from the one before. The first seed
  // that gives the verdict wins, which makes the choice repeatable.
  for (std::uint32_t seed = 1; seed <= 50; ++seed) {
    quarnel::testing::ModelEngine engine(shape, seed);
    quarnel::path::DiagnosisRequest request;
    request.host = "10.0.0.10";
    request.address = shape.destination;
    if (quarnel::path::RunDiagnosis(engine, request).verdict.kind == kind)
      return seed;
  }
  // None of the 50 seeds gave the verdict, so the picture shows whatever seed 1 leads to.
  return 1;
}

// One picture's recipe. The shape is a function, so it is built only for runs that are drawn, and
// tune adjusts the finished engine before the window starts. A stop_after_ms of 0 lets the run
// reach its own end, and a kind of kPathMtu means that no seed is searched for.
struct Run {
  const char* name;
  std::function<ModelPathShape()> shape;
  std::function<void(RealTimeModelEngine&)> tune;
  int stop_after_ms = 0;
  VerdictKind kind = VerdictKind::kPathMtu;  // for a seed that gives it
  bool speeds = false;
};

std::vector<Run> ModelledRuns() {
  auto none = [](RealTimeModelEngine&) {};
  return {
      {"path-mtu", [] { return NarrowAt(2, 1400); }, none},
      {"black-hole", [] { return NarrowAt(1, 1400, false); }, none},
      {"dont-fragment-ignored",
       [] {
         ModelPathShape shape = quarnel::testing::ThreeRouters();
         shape.local_ignores_dont_fragment = true;
         for (auto& router : shape.routers)
           router.mtu_out = 9000;
         return shape;
       },
       none},
      {"size-dependent-loss",
       [] {
         ModelPathShape shape = NarrowAt(2, 1400);
         shape.routers[1].large_from = 1000;
         shape.routers[1].large_loss_percent = 50;
         return shape;
       },
       none, 0, VerdictKind::kSizeDependentLoss},
      {"path-changed", [] { return NarrowAt(2, 1400); },
       [](RealTimeModelEngine& engine) { engine.Model().ChangeShapeAfter(8, NarrowAt(1, 1300)); }},
      {"destination-silent",
       [] {
         ModelPathShape shape = NarrowAt(2, 1400);
         shape.destination_answers = false;
         return shape;
       },
       none},
      {"no-answer",
       [] {
         ModelPathShape shape = NarrowAt(2, 1400);
         shape.destination_answers = false;
         for (quarnel::testing::ModelRouter& router : shape.routers) {
           router.answers_time_exceeded = false;
           router.reports_too_big = false;
         }
         return shape;
       },
       none},
      {"echoes-dropped",
       [] {
         ModelPathShape shape = NarrowAt(2, 1400);
         shape.answers_echoes = false;
         return shape;
       },
       none},
      {"unreachable",
       [] {
         ModelPathShape shape = quarnel::testing::ThreeRouters();
         shape.routers[1].unreachable = true;
         return shape;
       },
       none},
      {"cannot-send", [] { return NarrowAt(2, 1400); },
       [](RealTimeModelEngine& engine) { engine.Model().RefuseSockets(EPERM); }},
      {"stopped", [] { return NarrowAt(1, 1400, false); }, none, 1500},
      {"link-speeds", [] { return quarnel::testing::WithLinkSpeeds(NarrowAt(2, 1400), 2, 2e6); },
       none, 0, VerdictKind::kPathMtu, true},
      {"link-speeds-one-way",
       [] {
         ModelPathShape shape = quarnel::testing::WithLinkSpeeds(NarrowAt(2, 1400), 2, 2e6);
         shape.routers[1].link_bps_back = 1e9;  // 2 Mbit/s out, 1 Gbit/s back
         return shape;
       },
       none, 0, VerdictKind::kPathMtu, true},
  };
}

}  // namespace

// Returns 0 when every picture was saved, 1 when at least one failed and 2 for wrong arguments.
int main(int argc, char* argv[]) {
  quarnel::QuarnelApplication application(argc, argv);
  // Fusion draws from the palette on every desktop, whereas a native style may ignore parts of it
  // and spoil the dark pictures.
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  const QStringList args = QApplication::arguments();
  // The program name counts, so 2 means DIR alone and 4 means DIR NAME HOST.
  if (args.size() != 2 && args.size() != 4) {
    std::fprintf(stderr, "usage: path_window_shots DIR [NAME HOST]\n");
    return 2;
  }
  const QDir dir(args[1]);
  // Saved before the loop replaces the application's palette; the light pictures use whatever
  // palette the application started with.
  const QPalette light = QApplication::palette();
  bool ok = true;
  for (const auto& [palette, tone] : {std::pair{light, "light"}, std::pair{Dark(), "dark"}}) {
    QApplication::setPalette(palette);
    if (args.size() == 4) {
      const QString file = dir.filePath(QStringLiteral("%1-%2.png").arg(args[2], tone));
      // Shoot stands on the left of the && so that it still runs after an earlier failure.
      ok = Shoot(quarnel::SystemEchoEngine(), args[3], file, 0) && ok;
      continue;
    }
    const QString only = qEnvironmentVariable("QUARNEL_SHOTS_ONLY");
    for (const Run& run : ModelledRuns()) {
      if (!only.isEmpty() && only != QLatin1String(run.name))
        continue;
      const ModelPathShape shape = run.shape();
      // Runs expecting kPathMtu take seed 1 directly; the others first go through up to 50 trial
      // diagnoses.
      const std::uint32_t seed = run.kind == VerdictKind::kPathMtu ? 1 : SeedFor(run.kind, shape);
      // A new engine for each run and tone, since a run advances the model's clock and tune may
      // have altered it. It is declared outside Shoot, so it outlives the window that refers to
      // it.
      RealTimeModelEngine engine(shape, seed);
      run.tune(engine);
      const QString file = dir.filePath(QStringLiteral("%1-%2.png").arg(run.name, tone));
      const bool shot =
          Shoot(engine, QStringLiteral("10.0.0.10"), file, run.stop_after_ms, run.speeds);
      std::printf("%s %s\n", qPrintable(file), shot ? "saved" : "FAILED");
      ok = shot && ok;
    }
  }
  return ok ? 0 : 1;
}
