#include "exporter/TargetProbe.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "exporter/Log.h"
#include "probe/address/HostLookup.h"
#include "probe/choice/EngineChoice.h"
#include "rules/PermissionHint.h"

namespace quarnel::exporter {
namespace {

void CountErrors(ExporterHealth& health, const path::PathReport& report) {
  const path::Verdict& verdict = report.verdict;
  if (verdict.kind != path::VerdictKind::kNoAnswer)
    return;
  if (verdict.reason == path::NoAnswerReason::kNoSocket) {
    health.CountError(ErrorKind::kNoSocket);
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
  if (now - said < 60 || !last_said.compare_exchange_strong(said, now))
    return;
  Log(LogLevel::kWarn,
      "runs could not begin in time under the probe rate cap: raise --probe.rate-limit, or "
      "lengthen --interval, or watch fewer targets");
}

}  // namespace

void ProbeTarget(DiagnosisRunner& runner, ExporterHealth& health, const std::string& host,
                 ProbeLimits limits, std::function<void(const std::optional<PathSample>&)> done) {
  const EngineClock::time_point started = EngineClock::now();
  const std::optional<IpAddress> address = ResolveHost(host, FamilyChoice::kAny);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::microseconds>(EngineClock::now() - started);
  if (!address) {
    health.CountError(ErrorKind::kLookup);
    Log(LogLevel::kDebug, "target has no address that can be probed", {{"target", host}});
    const PathSample sample = NoAddressSample(elapsed);
    health.CountRun(sample);
    done(sample);
    return;
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limits.budget - elapsed);
  path::DiagnosisRequest request;
  request.host = host;
  request.address = *address;
  // A silent host costs the reachability rounds and one probe's wait: keep
  // that inside the budget, so that it ends on its verdict, not stopped.
  request.probe_timeout = std::clamp(left / 3, std::chrono::milliseconds(50), limits.probe_timeout);
  runner.Submit(
      request, started + limits.budget,
      [&health, elapsed, done = std::move(done)](const RunReports& run) {
        const path::PathReport& report = run.path;
        if (WasNeverStarted(report)) {
          health.CountSkippedRun();
          SayCapTooLow();
          done(std::nullopt);
          return;
        }
        PathSample sample = SampleOf(report, run.speeds);
        sample.duration += elapsed;  // the lookup is part of the run
        health.CountRun(sample);
        CountErrors(health, report);
        if (LogEnabled(LogLevel::kDebug)) {
          Log(LogLevel::kDebug, "diagnosis ended",
              {{"target", report.request.host},
               {"address", report.request.address.ToString()},
               {"verdict", sample.verdict},
               {"mtu", std::to_string(sample.mtu)},
               {"bottleneck_bps",
                sample.bottleneck ? std::to_string(std::llround(sample.bottleneck->capacity_bps))
                                  : std::string(sample.link_speeds ? "none" : "off")}});
        }
        done(sample);
      });
}

}  // namespace quarnel::exporter
