// Many diagnoses on one modelled engine, and the cap on what they send.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ModelEngine.h"
#include "ModelShapes.h"
#include "exporter/DiagnosisPool.h"
#include "exporter/RateCappedEngine.h"
#include "path/PathDiagnosis.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using exporter::DiagnosisPool;
using exporter::RateCappedEngine;

path::DiagnosisRequest RequestFor(const std::string& host) {
  path::DiagnosisRequest request;
  request.host = host;
  request.address = V4(10);
  request.probe_timeout = 1000ms;
  return request;
}

// Drives the pool as the runner's thread does, on the model's clock.
void RunToEnd(EchoEngine& engine, DiagnosisPool& pool) {
  for (int steps = 0; pool.Running() != 0 && steps < 100000; ++steps) {
    std::optional<EngineClock::time_point> until = pool.NextWake();
    if (const auto deadline = engine.NextDeadline())
      until = until ? std::min(*until, *deadline) : *deadline;
    engine.Wait(until);
    pool.Step(engine.Collect());
  }
}

TEST(DiagnosisPool, ManyTargetsOnOneEngineEachGetTheirOwnVerdict) {
  ModelEngine engine(NarrowAt(2, 1400));
  DiagnosisPool pool(engine);
  std::map<std::string, path::PathReport> reports;
  const EngineClock::time_point deadline = engine.Now() + 30s;
  for (int i = 0; i < 50; ++i) {
    const std::string host = "target-" + std::to_string(i);
    pool.Start(RequestFor(host), deadline,
               [&reports, host](const path::PathReport& report) { reports[host] = report; });
  }
  EXPECT_EQ(pool.Running(), 50u);
  RunToEnd(engine, pool);

  ASSERT_EQ(reports.size(), 50u);
  const path::PathReport alone = [] {
    ModelEngine own(NarrowAt(2, 1400));
    return path::RunDiagnosis(own, RequestFor("target-0"));
  }();
  for (const auto& [host, report] : reports) {
    EXPECT_EQ(report.request.host, host);
    EXPECT_EQ(report.verdict.kind, path::VerdictKind::kPathMtu) << host;
    EXPECT_EQ(report.verdict.mtu, 1400u) << host;
    // Each saw its own probes and no other's: as many as a run alone sends.
    EXPECT_EQ(report.probes_sent, alone.probes_sent) << host;
    EXPECT_EQ(report.probes_lost, 0u) << host;
  }
  EXPECT_EQ(engine.Outstanding(), 0u);
}

TEST(DiagnosisPool, AHostUnderDiagnosisIsNotDiagnosedTwice) {
  ModelEngine engine(NarrowAt(2, 1400));
  DiagnosisPool pool(engine);
  int answers = 0;
  const auto count = [&answers](const path::PathReport& report) {
    EXPECT_EQ(report.verdict.mtu, 1400u);
    ++answers;
  };
  pool.Start(RequestFor("vpn.example"), engine.Now() + 30s, count);
  const std::size_t first_volley = engine.Wire().size();
  pool.Start(RequestFor("vpn.example"), engine.Now() + 30s, count);
  EXPECT_EQ(pool.Running(), 1u);
  EXPECT_EQ(engine.Wire().size(), first_volley) << "the second request sent nothing";
  RunToEnd(engine, pool);
  EXPECT_EQ(answers, 2);

  // Once it has ended, the host may be diagnosed again.
  pool.Start(RequestFor("vpn.example"), engine.Now() + 30s, count);
  EXPECT_EQ(pool.Running(), 1u);
  RunToEnd(engine, pool);
  EXPECT_EQ(answers, 3);
}

TEST(DiagnosisPool, ARunIsStoppedAtItsDeadlineAndTheOthersGoOn) {
  ModelPathShape silent = NarrowAt(2, 1400);
  silent.destination_answers = false;
  ModelEngine engine(silent);
  DiagnosisPool pool(engine);
  std::optional<path::PathReport> report;
  const EngineClock::time_point start = engine.Now();
  pool.Start(RequestFor("silent.example"), start + 700ms,
             [&report](const path::PathReport& r) { report = r; });
  RunToEnd(engine, pool);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->verdict.kind, path::VerdictKind::kStopped);
  EXPECT_LE(engine.Now() - start, 701ms);
  EXPECT_EQ(engine.Outstanding(), 0u) << "its probes were cancelled";
}

TEST(DiagnosisPool, RunsStillGoingWhenThePoolEndsAreAnsweredStopped) {
  ModelEngine engine(NarrowAt(2, 1400));
  std::optional<path::PathReport> report;
  {
    DiagnosisPool pool(engine);
    pool.Start(RequestFor("a.example"), engine.Now() + 30s,
               [&report](const path::PathReport& r) { report = r; });
  }
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->verdict.kind, path::VerdictKind::kStopped);
}

EchoRequest Small() {
  EchoRequest request;
  request.destination = V4(10);
  request.timeout = 1000ms;
  return request;
}

TEST(RateCappedEngine, LetsThroughABurstThenTheRate) {
  ModelEngine model(ThreeRouters());
  RateCappedEngine capped(model, 10, 5);
  std::vector<ProbeId> ids;
  for (int i = 0; i < 40; ++i)
    ids.push_back(capped.Send(Small()));
  EXPECT_EQ(model.Wire().size(), 5u);
  EXPECT_EQ(capped.Outstanding(), 40u);
  // The queue wakes its caller when the next one may go.
  ASSERT_TRUE(capped.NextDeadline().has_value());
  EXPECT_LE(*capped.NextDeadline() - model.Now(), 100ms);

  std::size_t collected = 0;
  model.AdvanceClock(1s);
  collected += capped.Collect().size();
  // A second's refill, no more than the bucket holds: 5 more.
  EXPECT_EQ(model.Wire().size(), 10u);
  for (int step = 0; step < 40; ++step) {
    model.AdvanceClock(100ms);
    collected += capped.Collect().size();
  }
  EXPECT_EQ(model.Wire().size(), 40u);
  model.AdvanceClock(1s);
  collected += capped.Collect().size();
  EXPECT_EQ(collected, 40u);
  EXPECT_EQ(capped.Outstanding(), 0u);
}

TEST(RateCappedEngine, TheCapHoldsInEverySecondOfALongBacklog) {
  for (const double cap : {2.0, 10.0, 1000.0, 4000.0}) {
    ModelEngine model(ThreeRouters());
    const exporter::BucketSize bucket = exporter::BucketFor(cap);
    RateCappedEngine capped(model, bucket.refill_per_second, bucket.burst);
    const int probes = static_cast<int>(cap * 5);
    for (int i = 0; i < probes; ++i)
      capped.Send(Small());
    // The wire's count, millisecond by millisecond, over five seconds: no
    // window of one second sees more than the cap.
    std::vector<std::size_t> sent_by_ms{model.Wire().size()};
    for (int ms = 1; ms <= 6000; ++ms) {
      model.AdvanceClock(1ms);
      capped.Collect();
      sent_by_ms.push_back(model.Wire().size());
    }
    for (std::size_t ms = 1000; ms < sent_by_ms.size(); ++ms)
      ASSERT_LE(sent_by_ms[ms] - (ms == 1000 ? 0 : sent_by_ms[ms - 1001]), cap)
          << "cap " << cap << ", second ending at " << ms << " ms";
    // And it is a cap, not a brake: nearly all of it is used (the burst
    // kept in hand is a whole probe of a tiny cap).
    EXPECT_GE(static_cast<double>(sent_by_ms[5000]), (cap >= 10 ? 0.9 : 0.5) * 5 * cap) << cap;
  }
}

TEST(RateCappedEngine, AQueuedProbeThatIsCancelledNeverGoesOutAndTheOthersKeepTheirIds) {
  ModelEngine model(ThreeRouters());
  RateCappedEngine capped(model, 10, 1);
  const ProbeId first = capped.Send(Small());
  const ProbeId dropped = capped.Send(Small());
  const ProbeId last = capped.Send(Small());
  capped.Cancel(dropped);
  for (int step = 0; step < 30; ++step) {
    model.AdvanceClock(100ms);
    for (const FinishedProbe& probe : capped.Collect()) {
      EXPECT_NE(probe.id, dropped);
      EXPECT_TRUE(probe.id == first || probe.id == last);
      EXPECT_EQ(probe.outcome.kind, EchoOutcomeKind::kReply);
    }
  }
  EXPECT_EQ(model.Wire().size(), 2u);
}

TEST(RateCappedEngine, ADiagnosisBehindTheCapStillFindsTheMtu) {
  struct Case {
    double rate;
    std::size_t burst;
    bool lossless;
  };
  // A burst that holds a volley delays nothing; a tight one spreads the
  // volley out, and what waits longer than the diagnosis's own timer counts
  // as lost to it, but the verdict stands.
  for (const Case c : {Case{1000, 50, true}, Case{20, 3, false}}) {
    ModelEngine model(NarrowAt(2, 1400));
    RateCappedEngine capped(model, c.rate, c.burst);
    const path::PathReport report = path::RunDiagnosis(capped, RequestFor("capped.example"));
    EXPECT_EQ(report.verdict.kind, path::VerdictKind::kPathMtu) << c.rate;
    EXPECT_EQ(report.verdict.mtu, 1400u) << c.rate;
    if (c.lossless) {
      EXPECT_EQ(report.probes_lost, 0u);
    }
    const double seconds = std::chrono::duration<double>(report.duration).count();
    EXPECT_LE(static_cast<double>(model.Wire().size()),
              static_cast<double>(c.burst) + c.rate * seconds + 1)
        << c.rate;
  }
}

}  // namespace
}  // namespace quarnel::testing
