#include "exporter/PathSample.h"

#include "pathtext/PathText.h"

namespace quarnel::exporter {

PathSample SampleOf(const path::PathReport& report, const path::LinkSpeedReport* speeds) {
  const path::Verdict& verdict = report.verdict;
  PathSample sample;
  sample.verdict = pathtext::VerdictName(verdict.kind);
  // As quarnel-cli path's exit status: an MTU to use is a success, whatever
  // else the verdict says (a black hole below which sizes still pass).
  const bool ended =
      verdict.kind != path::VerdictKind::kPending && verdict.kind != path::VerdictKind::kStopped;
  // A bound that the destination never confirmed is no MTU to use: it has
  // a series of its own, so that no rule on the MTU reads it as one.
  const bool bound = verdict.kind == path::VerdictKind::kDestinationSilent;
  sample.success = ended && verdict.mtu != 0 && !bound;
  sample.mtu = ended && !bound ? verdict.mtu : 0;
  sample.mtu_bound = bound ? verdict.mtu : 0;
  sample.black_hole = verdict.kind == path::VerdictKind::kBlackHole;
  sample.black_hole_beyond_last_router = sample.black_hole && verdict.beyond_last_router;
  if (ended && verdict.narrower_way)
    sample.wider_way_passing = verdict.wider_way_passing;
  if (verdict.narrowing && verdict.narrowing->ttl != 0)
    sample.narrowing_ttl = verdict.narrowing->ttl;
  sample.round_trip = report.round_trip;
  sample.probes_sent = report.probes_sent;
  sample.probes_lost = report.probes_lost;
  sample.duration = report.duration;
  if (speeds) {
    sample.link_speeds = true;
    sample.link_speed_probes = speeds->probes.size();
    sample.link_speed_duration = speeds->duration;
    sample.duration += speeds->duration;
    // Also when the time ran out: a bottleneck comes with its range, which
    // says how far to trust it.
    sample.bottleneck = speeds->bottleneck;
  }
  return sample;
}

PathSample StoppedSample(std::chrono::microseconds elapsed) {
  PathSample sample;
  sample.verdict = pathtext::VerdictName(path::VerdictKind::kStopped);
  sample.duration = elapsed;
  return sample;
}

PathSample NoAddressSample(std::chrono::microseconds elapsed) {
  PathSample sample;
  sample.verdict = kNoAddressVerdict;
  sample.duration = elapsed;
  return sample;
}

}  // namespace quarnel::exporter
