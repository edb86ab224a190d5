/*
 * Turns the results of path runs into Prometheus gauge families and then into exposition text. A
 * table pairs each gauge's name and help with a function that reads its value from a sample or
 * returns nothing. Families walks that table over the samples and adds the verdict and last-run
 * families, which need labels or times that the table does not cover. ProbeFamilies feeds it a
 * single unlabelled sample, TargetFamilies one labelled sample for each target, and ExpositionText
 * serializes what either returns.
 */
#include "exporter/PathMetrics.h"

#include <prometheus/text_serializer.h>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <sstream>

#include "exporter/TargetFile.h"

namespace quarnel::exporter {
namespace {

// Keeps the fraction: 1500 microseconds become 0.0015.
double Seconds(std::chrono::microseconds time) {
  return std::chrono::duration<double>(time).count();
}

// One gauge of a run: its name, its help, and its value where the sample
// has one (nothing: the series is left out).
struct Gauge {
  const char* name;
  const char* help;
  // A plain function pointer, so the lambdas in the table must capture nothing; that also lets the
  // table be constexpr.
  std::optional<double> (*value)(const PathSample&);
};

// In the order of the exposition. A figure that the run did not find is
// left out rather than written as 0, so that a rule never compares against
// a value that was not measured; the link speeds' only where they ran, and
// the bottleneck only where they resolved one (a path whose links all
// outran what the round trips can tell has no figure, and none is made up).
constexpr std::array<Gauge, 17> kGauges{{
    {"quarnel_probe_success", "1 when the diagnosis reached a verdict with an MTU",
     [](const PathSample& s) -> std::optional<double> { return s.success ? 1 : 0; }},
    {"quarnel_path_mtu_bytes", "The path MTU to use towards the target, in bytes",
     [](const PathSample& s) -> std::optional<double> {
       // A size of 0 stands for not found, here and in the gauges for the bound and the wider way.
       if (s.mtu == 0)
         return std::nullopt;
       return s.mtu;
     }},
    {"quarnel_path_mtu_bound_bytes",
     "Where the target answers nothing, the most that the routers' reports let through, in "
     "bytes: a bound the target did not confirm",
     [](const PathSample& s) -> std::optional<double> {
       if (s.mtu_bound == 0)
         return std::nullopt;
       return s.mtu_bound;
     }},
    {"quarnel_path_black_hole", "1 when sizes above the MTU vanish without an error from a hop on",
     [](const PathSample& s) -> std::optional<double> { return s.black_hole ? 1 : 0; }},
    {"quarnel_path_black_hole_beyond_last_router",
     "With a black hole: 1 when every router that answered forwards the large probes and the "
     "target does not answer them (the target, or the link into it, drops them: a host that "
     "refuses large echoes alone looks the same), 0 when a router on the way is the hole",
     [](const PathSample& s) -> std::optional<double> {
       // Left out without a black hole, since a 0 here would blame a router on the way. A clear
       // path thus shows quarnel_path_black_hole 0 and no series of this name.
       if (!s.black_hole)
         return std::nullopt;
       return s.black_hole_beyond_last_router ? 1 : 0;
     }},
    {"quarnel_path_wider_way_passing_bytes",
     "Where packets of one size took different ways, the largest datagram seen to pass on the "
     "wider one, in bytes (the MTU is the narrower way's)",
     [](const PathSample& s) -> std::optional<double> {
       if (s.wider_way_passing == 0)
         return std::nullopt;
       return s.wider_way_passing;
     }},
    {"quarnel_path_narrowing_ttl",
     "The distance in hops of the router where the path narrows (or of the last hop that still "
     "answers large probes, for a black hole)",
     [](const PathSample& s) -> std::optional<double> {
       // Hop distances start at 1, so 0 is free to mean that no narrowing was located.
       if (s.narrowing_ttl == 0)
         return std::nullopt;
       return s.narrowing_ttl;
     }},
    {"quarnel_round_trip_seconds", "Smoothed round trip of the answered echoes",
     [](const PathSample& s) -> std::optional<double> {
       // Zero means that no echo gave a round trip, not an instant one.
       if (s.round_trip.count() == 0)
         return std::nullopt;
       return Seconds(s.round_trip);
     }},
    {"quarnel_probes_sent", "Probes of the run that reached the wire",
     [](const PathSample& s) -> std::optional<double> {
       // A count is written even when it is 0, because here 0 is a real result; the same goes for
       // the lost probes and the duration.
       return static_cast<double>(s.probes_sent);
     }},
    {"quarnel_probes_lost", "Probes of the run that drew nothing in their whole wait",
     [](const PathSample& s) -> std::optional<double> {
       return static_cast<double>(s.probes_lost);
     }},
    {"quarnel_probe_duration_seconds", "How long the run took",
     [](const PathSample& s) -> std::optional<double> { return Seconds(s.duration); }},
    {"quarnel_link_speed_probes_sent", "Echoes that the link speeds sent",
     [](const PathSample& s) -> std::optional<double> {
       // Depends on whether the link speeds ran, not on the count: a run of them that sent nothing
       // is written as 0.
       if (!s.link_speeds)
         return std::nullopt;
       return static_cast<double>(s.link_speed_probes);
     }},
    {"quarnel_link_speed_duration_seconds", "How long the link speeds took",
     [](const PathSample& s) -> std::optional<double> {
       if (!s.link_speeds)
         return std::nullopt;
       return Seconds(s.link_speed_duration);
     }},
    {"quarnel_path_bottleneck_bps", "The speed of the path's slowest link, in bits per second",
     [](const PathSample& s) -> std::optional<double> {
       // Both conditions matter: link speeds that ran without resolving a bottleneck still give
       // their probe count and duration, while the four bottleneck gauges are missing together.
       if (!s.link_speeds || !s.bottleneck)
         return std::nullopt;
       return s.bottleneck->capacity_bps;
     }},
    {"quarnel_path_bottleneck_low_bps",
     "The low end of the range that the slowest link's speed lies in, in bits per second",
     [](const PathSample& s) -> std::optional<double> {
       if (!s.link_speeds || !s.bottleneck)
         return std::nullopt;
       return s.bottleneck->low_bps;
     }},
    {"quarnel_path_bottleneck_high_bps",
     "The high end of the range that the slowest link's speed lies in, in bits per second",
     [](const PathSample& s) -> std::optional<double> {
       if (!s.link_speeds || !s.bottleneck)
         return std::nullopt;
       return s.bottleneck->high_bps;
     }},
    {"quarnel_path_bottleneck_ttl",
     "The distance in hops of the hop at the far end of the slowest link",
     [](const PathSample& s) -> std::optional<double> {
       if (!s.link_speeds || !s.bottleneck)
         return std::nullopt;
       return s.bottleneck->ttl;
     }},
}};

// The verdict is text, which a gauge cannot hold, so it travels in a label and the value is fixed
// at 1. When a target's verdict changes, the old series ends and a new one begins.
constexpr const char* kVerdictName = "quarnel_verdict";
constexpr const char* kVerdictHelp = "The run's verdict, by name, always 1";
constexpr const char* kLastRunName = "quarnel_last_run_timestamp_seconds";
constexpr const char* kLastRunHelp =
    "When the target's latest run that measured ended, in seconds since the epoch: a run that "
    "the cap on probes starved keeps the one before";

// The labels are copied, so a caller can use one set for many metrics.
prometheus::ClientMetric Metric(const std::vector<prometheus::ClientMetric::Label>& labels,
                                double value) {
  prometheus::ClientMetric metric;
  metric.label = labels;
  metric.gauge.value = value;
  return metric;
}

prometheus::MetricFamily EmptyFamily(const char* name, const char* help) {
  prometheus::MetricFamily family;
  family.name = name;
  family.help = help;
  family.type = prometheus::MetricType::Gauge;
  return family;
}

// Each sample with its labels ({} on /probe), and, where known, when its
// run ended.
struct Labelled {
  // Not owned: the sample has to outlive the call to Families, which reads through this pointer.
  const PathSample* sample;
  std::vector<prometheus::ClientMetric::Label> labels;
  std::optional<std::chrono::system_clock::time_point> ended;
};

std::vector<prometheus::MetricFamily> Families(const std::vector<Labelled>& samples) {
  std::vector<prometheus::MetricFamily> families;
  // Room for the 17 gauges of the table plus the verdict and last-run families.
  families.reserve(kGauges.size() + 2);
  for (const Gauge& gauge : kGauges) {
    prometheus::MetricFamily family = EmptyFamily(gauge.name, gauge.help);
    family.metric.reserve(samples.size());
    for (const Labelled& one : samples) {
      // Tests whether there is a value, not whether it differs from zero: a gauge that returns 0
      // still gets its series.
      if (const std::optional<double> value = gauge.value(*one.sample))
        family.metric.push_back(Metric(one.labels, *value));
    }
    // A family in which no sample had a value is dropped whole, so that no help or type line
    // stands without a series.
    if (!family.metric.empty())
      families.push_back(std::move(family));
  }
  prometheus::MetricFamily verdicts = EmptyFamily(kVerdictName, kVerdictHelp);
  prometheus::MetricFamily ended = EmptyFamily(kLastRunName, kLastRunHelp);
  verdicts.metric.reserve(samples.size());
  for (const Labelled& one : samples) {
    // Works on a copy, so the verdict label does not reach the timestamp below. The timestamp
    // keeps the same labels from run to run and stays one series when the verdict changes.
    std::vector<prometheus::ClientMetric::Label> labels = one.labels;
    labels.push_back({"verdict", one.sample->verdict});
    verdicts.metric.push_back(Metric(labels, 1));
    // A sample without an end time adds nothing here; if none has one, as on /probe, the whole
    // family is left out.
    if (one.ended)
      ended.metric.push_back(
          Metric(one.labels, std::chrono::duration<double>(one.ended->time_since_epoch()).count()));
  }
  if (!verdicts.metric.empty())
    families.push_back(std::move(verdicts));
  if (!ended.metric.empty())
    families.push_back(std::move(ended));
  return families;
}

}  // namespace

std::vector<prometheus::MetricFamily> ProbeFamilies(const PathSample& sample) {
  // The temporary list holds only a pointer to `sample`, which lives until the call returns. The
  // result owns its strings and values, so it may outlive the sample.
  return Families({{&sample, {}, std::nullopt}});
}

// The samples point into `latest` rather than copying it, which holds because Families finishes
// before this function returns. Targets keep the order of `latest` within each family.
std::vector<prometheus::MetricFamily> TargetFamilies(const std::vector<LatestSample>& latest) {
  std::vector<Labelled> samples;
  samples.reserve(latest.size());
  for (const LatestSample& one : latest) {
    // A target probed otherwise than by default says how, in a label of
    // its own: the same host may be listed with two choices.
    const Target target = ReadTargetEntry(one.host);
    // An empty text stands for the default probes, and the label is then left out rather than
    // written empty. Two entries for one host with different choices so get different label sets,
    // where equal ones would produce duplicate series.
    const std::string probes = ProbeChoiceText(target.choice);
    Labelled labelled{&one.sample, {{"target", target.host}}, one.ended};
    if (!probes.empty())
      labelled.labels.push_back({"probes", probes});
    samples.push_back(std::move(labelled));
  }
  return Families(samples);
}

std::string ExpositionText(const std::vector<prometheus::MetricFamily>& families) {
  std::ostringstream text;
  // Writes the families in the order given, so the order of the table, then verdict and last run,
  // is what a scraper sees.
  prometheus::TextSerializer().Serialize(text, families);
  return text.str();
}

}  // namespace quarnel::exporter
