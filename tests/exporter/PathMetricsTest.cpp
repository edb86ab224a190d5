// What the exporter answers for each verdict: the diagnosis runs on a
// modelled path, and the text is read as Prometheus would get it.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ModelEngine.h"
#include "ModelShapes.h"
#include "PoolDriver.h"
#include "exporter/PathMetrics.h"
#include "exporter/PathSample.h"
#include "path/PathDiagnosis.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using exporter::PathSample;

// The timeout is on the model's clock, and the address comes from the shape, so no lookup of the
// host name is needed here.
path::DiagnosisRequest RequestFor(const ModelPathShape& shape) {
  path::DiagnosisRequest request;
  request.host = "branch.example.net";
  request.address = shape.destination;
  request.probe_timeout = 1000ms;
  return request;
}

// Runs a whole diagnosis on a fresh engine, so no state passes from one case to another. The seed
// matters only to shapes with chance in them, such as the one in SizeDependentLoss.
path::PathReport Diagnose(const ModelPathShape& shape, std::uint32_t seed = 1) {
  ModelEngine engine(shape, seed);
  return path::RunDiagnosis(engine, RequestFor(shape));
}

// Takes the same steps for every report: report to sample, sample to metric families, families to
// text. A failed line check can therefore come from any of the three.
std::string ProbeText(const path::PathReport& report) {
  return exporter::ExpositionText(exporter::ProbeFamilies(exporter::SampleOf(report)));
}

// The sample lines of a text, without its HELP and TYPE comments.
std::vector<std::string> Samples(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    // For a last line without a newline, `end` is npos and the length is larger than what is left;
    // substr cuts it to the rest of the text.
    const std::string line = text.substr(at, end - at);
    if (!line.empty() && line[0] != '#')
      lines.push_back(line);
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// Compares the whole line, so labels, their order and the way the number is written all count.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The blank or brace after the name ends it, so a longer metric name that begins with the same
// text is no match. It finds a series with or without labels.
bool HasMetric(const std::vector<std::string>& lines, const std::string& name) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.starts_with(name + " ") || line.starts_with(name + "{");
  });
}

struct VerdictCase {
  const char* name;
  // Kept as a function so that the diagnosis runs inside its own test and not while the table is
  // built at program start.
  std::function<path::PathReport()> run;
  std::vector<std::string> lines;    // must be there, exactly
  std::vector<std::string> missing;  // metrics that must not be there
};

path::PathReport SizeDependentLoss() {
  // Not every run loses a large echo; the first seed whose run does.
  path::PathReport report;
  // Stops at the first seed that gives the verdict. If none of the twenty does, the last report is
  // returned and the case fails on its verdict line.
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    ModelPathShape shape = NarrowAt(2, 1400);
    shape.routers[1].large_from = 1000;
    shape.routers[1].large_loss_percent = 50;
    report = Diagnose(shape, seed);
    if (report.verdict.kind == path::VerdictKind::kSizeDependentLoss)
      break;
  }
  return report;
}

const VerdictCase kVerdicts[] = {
    {"PathMtu",
     [] { return Diagnose(NarrowAt(2, 1400)); },
     {"quarnel_probe_success 1", "quarnel_path_mtu_bytes 1400", "quarnel_path_black_hole 0",
      "quarnel_path_narrowing_ttl 3", "quarnel_probes_lost 0",
      "quarnel_verdict{verdict=\"path-mtu\"} 1"},
     {"quarnel_path_black_hole_beyond_last_router", "quarnel_path_wider_way_passing_bytes"}},
    {"BlackHole",
     [] { return Diagnose(NarrowAt(1, 1400, false)); },
     {"quarnel_probe_success 1", "quarnel_path_mtu_bytes 1400", "quarnel_path_black_hole 1",
      "quarnel_path_black_hole_beyond_last_router 0", "quarnel_path_narrowing_ttl 2",
      "quarnel_verdict{verdict=\"black-hole\"} 1"},
     {}},
    // Every router forwards 1500 bytes; the target's own link drops more
    // than 1400 unanswered: a host that refuses large echoes looks so too.
    {"BlackHoleBeyondTheLastRouter",
     [] {
       ModelPathShape shape = ThreeRouters();
       shape.destination_mtu = 1400;
       return Diagnose(shape);
     },
     {"quarnel_probe_success 1", "quarnel_path_mtu_bytes 1400", "quarnel_path_black_hole 1",
      "quarnel_path_black_hole_beyond_last_router 1", "quarnel_verdict{verdict=\"black-hole\"} 1"},
     {}},
    // Hop 2 balances packets over a router whose link carries 1400 (and
    // says so) and one whose link carries 1500.
    {"SeveralWays",
     [] {
       ModelPathShape shape = ThreeRouters();
       ModelRouter narrow = shape.routers[1];
       narrow.address = V4(22);
       narrow.mtu_out = 1400;
       shape.routers[1].other_way.push_back(narrow);
       return Diagnose(shape);
     },
     {"quarnel_probe_success 1", "quarnel_path_mtu_bytes 1400",
      "quarnel_path_wider_way_passing_bytes 1500", "quarnel_verdict{verdict=\"path-mtu\"} 1"},
     {"quarnel_path_black_hole_beyond_last_router"}},
    {"DontFragmentIgnored",
     [] {
       // Every router here lets 9000 bytes out, so the 1500 expected is no router's limit. This
       // verdict still counts as a success with an MTU.
       ModelPathShape shape = ThreeRouters();
       shape.local_ignores_dont_fragment = true;
       for (ModelRouter& router : shape.routers)
         router.mtu_out = 9000;
       return Diagnose(shape);
     },
     {"quarnel_probe_success 1", "quarnel_path_mtu_bytes 1500", "quarnel_path_black_hole 0",
      "quarnel_verdict{verdict=\"dont-fragment-ignored\"} 1"},
     {}},
    {"SizeDependentLoss",
     SizeDependentLoss,
     {"quarnel_path_black_hole 0", "quarnel_verdict{verdict=\"size-dependent-loss\"} 1"},
     {}},
    {"PathChanged",
     [] {
       // The request is made from the first shape, while the engine goes over to the second during
       // the run. The MTU expected is the 1300 of the new path, not the 1400 of the old.
       ModelEngine engine(NarrowAt(2, 1400));
       engine.ChangeShapeAfter(9, NarrowAt(1, 1300));
       return path::RunDiagnosis(engine, RequestFor(NarrowAt(2, 1400)));
     },
     {"quarnel_probe_success 1", "quarnel_path_mtu_bytes 1300", "quarnel_path_black_hole 0",
      "quarnel_verdict{verdict=\"path-changed\"} 1"},
     {}},
    {"Silent",
     [] {
       ModelPathShape shape = NarrowAt(2, 1400);
       shape.destination_answers = false;
       return Diagnose(shape);
     },
     // The routers' bound, said to be one, and no MTU.
     {"quarnel_probe_success 0", "quarnel_path_black_hole 0", "quarnel_path_mtu_bound_bytes 1400",
      "quarnel_path_narrowing_ttl 3", "quarnel_verdict{verdict=\"destination-silent\"} 1"},
     // Nothing measured is nothing said: no MTU of 0, no round trip of 0.
     {"quarnel_path_mtu_bytes", "quarnel_round_trip_seconds"}},
    {"Unreachable",
     [] {
       // The path is ThreeRouters with one router made unreachable, so the verdict comes from that
       // change alone. As with silence, there is no MTU line.
       ModelPathShape shape = ThreeRouters();
       shape.routers[1].unreachable = true;
       return Diagnose(shape);
     },
     {"quarnel_probe_success 0", "quarnel_verdict{verdict=\"unreachable\"} 1"},
     {"quarnel_path_mtu_bytes"}},
    {"NoSocket",
     [] {
       // Refusing sockets before the run means that no probe leaves. The count of 0 is still a
       // figure to report, unlike the MTU and the round trip, which are left out.
       ModelEngine engine(ThreeRouters());
       engine.RefuseSockets(EPERM);
       return path::RunDiagnosis(engine, RequestFor(ThreeRouters()));
     },
     {"quarnel_probe_success 0", "quarnel_probes_sent 0",
      "quarnel_verdict{verdict=\"cannot-send\"} 1"},
     {"quarnel_path_mtu_bytes", "quarnel_round_trip_seconds"}},
    {"Stopped",
     [] {
       // What a scrape's timeout leaves: an MTU may be known, but no verdict.
       ModelEngine engine(NarrowAt(2, 1412));
       // Drives the diagnosis by hand in place of RunDiagnosis, to end it half way: Start, a
       // single wait until NextWake, a single Advance with what came in, then Stop. Report is read
       // after Stop, when the verdict is "stopped"; after this one round there is no MTU line yet.
       path::PathDiagnosis diagnosis(engine, RequestFor(NarrowAt(2, 1412)));
       diagnosis.Start();
       engine.Wait(diagnosis.NextWake());
       diagnosis.Advance(engine.Collect());
       diagnosis.Stop();
       return diagnosis.Report();
     },
     {"quarnel_probe_success 0", "quarnel_verdict{verdict=\"stopped\"} 1"},
     {"quarnel_path_mtu_bytes"}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// VerdictCase. Without it, a failure would print the parameter as raw bytes.
void PrintTo(const VerdictCase& c, std::ostream* out) {
  *out << c.name;
}

class VerdictText : public ::testing::TestWithParam<VerdictCase> {};

// Checks the lines of the case first, then what every verdict has in common. The full text is
// added to each failure, since the line alone would not show what was said instead.
TEST_P(VerdictText, SaysWhatTheRunFound) {
  const VerdictCase& c = GetParam();
  const path::PathReport report = c.run();
  const std::string text = ProbeText(report);
  const std::vector<std::string> lines = Samples(text);
  for (const std::string& line : c.lines)
    EXPECT_TRUE(Has(lines, line)) << line << " not in\n" << text;
  for (const std::string& name : c.missing)
    EXPECT_FALSE(HasMetric(lines, name)) << name << " in\n" << text;
  // Every run says how it went, whatever its verdict, and has one verdict.
  for (const char* always : {"quarnel_probes_sent", "quarnel_probes_lost",
                             "quarnel_probe_duration_seconds", "quarnel_path_black_hole"})
    EXPECT_TRUE(HasMetric(lines, always)) << always << " not in\n" << text;
  // Counts by prefix over all label values, so a second verdict line would fail even if its value
  // were 0.
  EXPECT_EQ(
      std::count_if(lines.begin(), lines.end(),
                    [](const std::string& line) { return line.starts_with("quarnel_verdict"); }),
      1);
  EXPECT_EQ(text.find("target="), std::string::npos) << "/probe carries no target label";
}

// The name of each case becomes part of the test's name. GoogleTest accepts only letters, digits
// and underscores there and needs the names to be unique, so a new case must keep to that.
INSTANTIATE_TEST_SUITE_P(PathMetrics, VerdictText, ::testing::ValuesIn(kVerdicts),
                         [](const auto& info) { return std::string(info.param.name); });

// Fills the sample by hand, so that only the conversion is tested: 12500 us is written as 0.0125 s
// and 1250 ms as 1.25 s. Counts are written without a fraction.
TEST(PathMetrics, FiguresAreInBaseUnits) {
  PathSample sample;
  sample.verdict = "path-mtu";
  sample.success = true;
  sample.mtu = 1400;
  sample.round_trip = 12500us;
  sample.duration = 1250ms;
  sample.probes_sent = 13;
  sample.probes_lost = 2;
  const std::vector<std::string> lines =
      Samples(exporter::ExpositionText(exporter::ProbeFamilies(sample)));
  EXPECT_TRUE(Has(lines, "quarnel_round_trip_seconds 0.0125"));
  EXPECT_TRUE(Has(lines, "quarnel_probe_duration_seconds 1.25"));
  EXPECT_TRUE(Has(lines, "quarnel_probes_sent 13"));
  EXPECT_TRUE(Has(lines, "quarnel_probes_lost 2"));
}

// The 3 ms passed in come back as 0.003 s: the time spent on a failed lookup is still the duration
// of the probe.
TEST(PathMetrics, AFailedLookupIsNoAddressAndNoSuccess) {
  const std::vector<std::string> lines =
      Samples(exporter::ExpositionText(exporter::ProbeFamilies(exporter::NoAddressSample(3ms))));
  EXPECT_TRUE(Has(lines, "quarnel_probe_success 0"));
  EXPECT_TRUE(Has(lines, "quarnel_verdict{verdict=\"no-address\"} 1"));
  EXPECT_TRUE(Has(lines, "quarnel_probe_duration_seconds 0.003"));
  EXPECT_FALSE(HasMetric(lines, "quarnel_path_mtu_bytes"));
}

TEST(PathMetrics, EachBackgroundTargetHasItsOwnLabelledSeries) {
  PathSample clean;
  clean.verdict = "path-mtu";
  clean.success = true;
  clean.mtu = 1400;
  PathSample hole = clean;
  hole.verdict = "black-hole";
  hole.black_hole = true;
  hole.mtu = 1280;
  // A name from a file may hold what the text format must escape.
  const std::string odd = "odd\"name\\";
  const auto ended = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));
  const std::string text = exporter::ExpositionText(exporter::TargetFamilies(
      {{"198.51.100.7", clean, ended}, {"vpn.example", hole, ended}, {odd, clean, ended}}));
  const std::vector<std::string> lines = Samples(text);
  EXPECT_TRUE(Has(lines, "quarnel_path_mtu_bytes{target=\"198.51.100.7\"} 1400"));
  EXPECT_TRUE(Has(lines, "quarnel_path_mtu_bytes{target=\"vpn.example\"} 1280"));
  EXPECT_TRUE(Has(lines, "quarnel_path_black_hole{target=\"vpn.example\"} 1"));
  EXPECT_TRUE(Has(lines, "quarnel_path_black_hole{target=\"198.51.100.7\"} 0"));
  EXPECT_TRUE(Has(lines, "quarnel_verdict{target=\"vpn.example\",verdict=\"black-hole\"} 1"));
  EXPECT_TRUE(Has(lines, "quarnel_path_mtu_bytes{target=\"odd\\\"name\\\\\"} 1400")) << text;
  EXPECT_TRUE(Has(lines, "quarnel_last_run_timestamp_seconds{target=\"vpn.example\"} 1700000000"))
      << text;
  // One HELP and TYPE per metric, however many targets.
  EXPECT_EQ(text.find("# TYPE quarnel_path_mtu_bytes gauge"),
            text.rfind("# TYPE quarnel_path_mtu_bytes gauge"));
}

// --- with link speeds -------------------------------------------------------

// A run as the exporter makes it: the diagnosis, then link speeds on the
// same engine if `speed_time` is set.
PathSample SampleWithSpeeds(const ModelPathShape& shape,
                            std::optional<std::chrono::milliseconds> speed_time) {
  PoolEngine engine(shape);
  exporter::DiagnosisPool pool(engine, speed_time);
  PathSample sample;
  pool.Start(RequestFor(shape), engine.Now() + 60s, [&sample](const exporter::RunReports& run) {
    sample = exporter::SampleOf(run.path, run.speeds);
  });
  RunToEnd(engine, pool);
  return sample;
}

// The value of the series `name` (without labels), or nothing.
std::optional<double> ValueOf(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& line : lines) {
    // Skips the name and its blank and reads the rest as a number. A labelled series has a brace
    // in that place and is not found.
    if (line.starts_with(name + " "))
      return std::stod(line.substr(name.size() + 1));
  }
  return std::nullopt;
}

TEST(PathMetrics, TheBottleneckOfAPathWithASlowLink) {
  const PathSample sample = SampleWithSpeeds(ShapedPath(), 15s);
  const std::string text = exporter::ExpositionText(exporter::ProbeFamilies(sample));
  const std::vector<std::string> lines = Samples(text);
  const auto bps = ValueOf(lines, "quarnel_path_bottleneck_bps");
  const auto low = ValueOf(lines, "quarnel_path_bottleneck_low_bps");
  const auto high = ValueOf(lines, "quarnel_path_bottleneck_high_bps");
  ASSERT_TRUE(bps && low && high) << text;
  EXPECT_NEAR(*bps, kSlowLinkBps, 0.1 * kSlowLinkBps);
  EXPECT_LE(*low, kSlowLinkBps);
  EXPECT_GE(*high, kSlowLinkBps);
  EXPECT_TRUE(Has(lines, "quarnel_path_bottleneck_ttl 3")) << text;
  // The diagnosis's figures are its own; the link speeds' cost is apart,
  // and the run's duration holds both.
  EXPECT_TRUE(Has(lines, "quarnel_path_mtu_bytes 1400"));
  EXPECT_TRUE(Has(lines, "quarnel_verdict{verdict=\"path-mtu\"} 1"));
  const auto speed_probes = ValueOf(lines, "quarnel_link_speed_probes_sent");
  const auto probes = ValueOf(lines, "quarnel_probes_sent");
  ASSERT_TRUE(speed_probes && probes);
  EXPECT_EQ(*probes, SampleWithSpeeds(ShapedPath(), std::nullopt).probes_sent);
  EXPECT_GT(*speed_probes, *probes);
  const auto speed_time = ValueOf(lines, "quarnel_link_speed_duration_seconds");
  const auto duration = ValueOf(lines, "quarnel_probe_duration_seconds");
  ASSERT_TRUE(speed_time && duration);
  EXPECT_GT(*speed_time, 0);
  EXPECT_GT(*duration, *speed_time);

  const std::vector<std::string> labelled = Samples(
      exporter::ExpositionText(exporter::TargetFamilies({{"branch.example.net", sample, {}}})));
  EXPECT_TRUE(Has(labelled, "quarnel_path_bottleneck_ttl{target=\"branch.example.net\"} 3"));
}

// Tells two kinds of absence apart. Link speeds that ran without finding a slow link still report
// their probes and their time; link speeds that did not run report nothing, whether they were off
// or had no MTU to work with.
TEST(PathMetrics, NoBottleneckSeriesWithoutAMeasuredLink) {
  struct Case {
    const char* name;
    ModelPathShape shape;
    std::optional<std::chrono::milliseconds> speed_time;
    bool ran;  // the link speeds' own series are there
  };
  const Case cases[] = {
      {"link speeds off", ShapedPath(), std::nullopt, false},
      // Links that take no time: no size takes longer than another.
      {"every link too fast to tell", NarrowAt(2, 1400), 15s, true},
      {"no MTU to measure up to", SilentShapedPath(), 15s, false},
  };
  for (const Case& c : cases) {
    const std::string text =
        exporter::ExpositionText(exporter::ProbeFamilies(SampleWithSpeeds(c.shape, c.speed_time)));
    const std::vector<std::string> lines = Samples(text);
    for (const char* name : {"quarnel_path_bottleneck_bps", "quarnel_path_bottleneck_low_bps",
                             "quarnel_path_bottleneck_high_bps", "quarnel_path_bottleneck_ttl"})
      EXPECT_FALSE(HasMetric(lines, name)) << c.name << ": " << name << " in\n" << text;
    // Compared with `ran` in both directions, so a series that appears without a run fails as well
    // as one that is missing after a run.
    EXPECT_EQ(HasMetric(lines, "quarnel_link_speed_probes_sent"), c.ran) << c.name;
    EXPECT_EQ(HasMetric(lines, "quarnel_link_speed_duration_seconds"), c.ran) << c.name;
  }
}

}  // namespace
}  // namespace quarnel::testing
