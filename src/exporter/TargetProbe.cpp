/*
 * Chains a name lookup, an address policy check and a diagnosis through callbacks. One deadline,
 * fixed at the start, is given to both the lookup and the run. ProbeTarget moves `done` from the
 * lookup's callback into the runner's, and each path through them calls it once. Finish turns the
 * run's reports into a sample and health counts. The runner and the health object are captured by
 * reference, so they must outlive the callbacks that use them.
 */
#include "exporter/TargetProbe.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "exporter/Log.h"
#include "probe/choice/EngineChoice.h"
#include "rules/PermissionHint.h"

namespace quarnel::exporter {
namespace {

// Adds to the error counts only for a missing socket or a local error; a run without an answer for
// another reason adds nothing here.
void CountErrors(ExporterHealth& health, const path::PathReport& report) {
  const path::Verdict& verdict = report.verdict;
  if (verdict.kind != path::VerdictKind::kNoAnswer)
    return;
  if (verdict.reason == path::NoAnswerReason::kNoSocket) {
    health.CountError(ErrorKind::kNoSocket);
    // The flag is shared by the whole process, and the exchange lets one thread through, so the
    // hint is logged once while the error is counted each time.
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
      const std::string hint = PermissionHint("quarnel-exporter", SystemProberTrial());
      Log(LogLevel::kError, "no ICMP socket can be opened",
          {{"error", std::strerror(verdict.error_number)}, {"fix", hint}});
    }
  } else if (verdict.reason == path::NoAnswerReason::kLocalError) {
    health.CountError(ErrorKind::kLocalError);
  }
}

// Once a minute at most: runs keep finding no room under the cap.
void SayCapTooLow() {
  static std::atomic<std::int64_t> last_said{0};
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(EngineClock::now().time_since_epoch())
          .count();
  std::int64_t said = last_said.load();
  // After a message at second 100, second 159 stays silent and second 160 may speak. If two
  // threads both read 100, the exchange succeeds for one of them.
  if (now - said < 60 || !last_said.compare_exchange_strong(said, now))
    return;
  Log(LogLevel::kWarn,
      "runs could not begin in time under the probe rate cap: raise --probe.rate-limit, or "
      "lengthen --interval, or watch fewer targets");
}

void Finish(ExporterHealth& health, std::chrono::microseconds lookup, const RunReports& run,
            const std::function<void(const ProbeEnd&)>& done) {
  const path::PathReport& report = run.path;
  PathSample sample = SampleOf(report, run.speeds);
  // What left for the wire, not what the run asked to send: the cap may
  // have kept some back until the run ended.
  sample.probes_sent = run.probes_left;
  sample.link_speed_probes = run.speed_probes_left;
  sample.duration += lookup;  // the lookup is part of the run
  // A starved run counts as skipped, not as a run, yet the probes that did leave are still
  // counted.
  if (run.starved) {
    health.CountSkippedRun(SkipReason::kCap);
    health.CountProbesSent(sample.probes_sent + sample.link_speed_probes);
    SayCapTooLow();
    done({sample, true, false, report.request.address});
    return;
  }
  health.CountRun(sample);
  CountErrors(health, report);
  // Asked first so that the field strings are not built when debug logging is off.
  if (LogEnabled(LogLevel::kDebug)) {
    Log(LogLevel::kDebug, "diagnosis ended",
        {{"target", report.request.host},
         {"address", report.request.address.ToString()},
         {"verdict", sample.verdict},
         {"mtu", std::to_string(sample.mtu)},
         {"sent", std::to_string(sample.probes_sent)},
         {"lost", std::to_string(sample.probes_lost)},
         {"held_ms",
          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(run.held).count())},
         {"bottleneck_bps", sample.bottleneck
                                ? std::to_string(std::llround(sample.bottleneck->capacity_bps))
                                : std::string(sample.link_speeds ? "none" : "off")}});
  }
  done({sample, false, false, report.request.address});
}

}  // namespace

void ProbeTarget(DiagnosisRunner& runner, NameResolver& resolver, ExporterHealth& health,
                 const std::string& host, ProbeLimits limits,
                 std::function<void(const ProbeEnd&)> done) {
  const EngineClock::time_point started = EngineClock::now();
  const EngineClock::time_point deadline = started + limits.budget;
  // `limits` is copied with its policy pointer, so the policy must live until the lookup has
  // answered.
  resolver.Lookup(
      host, deadline, limits.keep_address,
      [&runner, &health, host, limits, started, deadline,
       done = std::move(done)](const NameAnswer& answer) mutable {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(EngineClock::now() - started);
        if (!answer.address) {
          health.CountError(ErrorKind::kLookup);
          Log(LogLevel::kDebug, "target has no address that can be probed",
              {{"target", host},
               {"lookup", answer.end == LookupEnd::kTimedOut ? "timed out" : "no address"}});
          const PathSample sample = NoAddressSample(elapsed);
          health.CountRun(sample);
          done({sample, false, false, std::nullopt});
          return;
        }
        // A denied address gives no sample and is not counted as a run; it still goes to `done`,
        // so that the caller can tell which address it was.
        if (limits.policy != nullptr && !limits.policy->Allows(*answer.address)) {
          Log(LogLevel::kWarn, "target's address is not allowed: not probed",
              {{"target", host}, {"address", answer.address->ToString()}});
          done({std::nullopt, false, true, answer.address});
          return;
        }
        // A third of the time left becomes the probe's wait: under a 3000 ms limit, 9000 ms left
        // gives 3000 ms, 600 ms gives 200 ms, and 90 ms or a deadline already past gives the 50 ms
        // floor. std::clamp needs its bounds in order, so limits.probe_timeout must be at least 50
        // ms.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - EngineClock::now());
        path::DiagnosisRequest request;
        request.host = host;
        request.address = *answer.address;
        // A silent host costs the reachability rounds and one probe's wait:
        // keep that inside the budget, so that it ends on its verdict, not
        // stopped.
        request.probe_timeout =
            std::clamp(left / 3, std::chrono::milliseconds(50), limits.probe_timeout);
        runner.Submit(request, deadline,
                      [&health, elapsed, done = std::move(done)](const RunReports& run) {
                        Finish(health, elapsed, run, done);
                      });
      });
}

}  // namespace quarnel::exporter
