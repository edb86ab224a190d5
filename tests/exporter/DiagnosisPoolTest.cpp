// Many diagnoses on one modelled engine, and the cap on what they send.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ModelEngine.h"
#include "ModelShapes.h"
#include "PoolDriver.h"
#include "exporter/DiagnosisPool.h"
#include "exporter/RateCappedEngine.h"
#include "path/PathDiagnosis.h"

namespace quarnel::testing {
namespace {

using namespace std::chrono_literals;
using exporter::DiagnosisPool;
using exporter::RateCappedEngine;

// Tests the pool that runs many diagnoses on one engine, the engine wrapper that limits their
// sending rate, and the link-speed runs that can follow a diagnosis. Time is the model's own: a
// test advances it, or a driver waits for the next wake-up and hands finished probes to the pool
// until nothing is running. Results arrive through the callback given to Start, and the model's
// record of sent packets shows what really went out. Requests share one address and differ by host
// name, which is what the pool tells runs apart by.
path::DiagnosisRequest RequestFor(const std::string& host) {
  path::DiagnosisRequest request;
  request.host = host;
  request.address = V4(10);
  request.probe_timeout = 1000ms;
  return request;
}

TEST(DiagnosisPool, ManyTargetsOnOneEngineEachGetTheirOwnVerdict) {
  PoolEngine engine(NarrowAt(2, 1400));
  DiagnosisPool pool(engine);
  std::map<std::string, path::PathReport> reports;
  const EngineClock::time_point deadline = engine.Now() + 30s;
  for (int i = 0; i < 50; ++i) {
    const std::string host = "target-" + std::to_string(i);
    pool.Start(RequestFor(host), deadline,
               [&reports, host](const exporter::RunReports& run) { reports[host] = run.path; });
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
  PoolEngine engine(NarrowAt(2, 1400));
  DiagnosisPool pool(engine);
  int answers = 0;
  const auto count = [&answers](const exporter::RunReports& run) {
    EXPECT_EQ(run.path.verdict.mtu, 1400u);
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
  PoolEngine engine(silent);
  DiagnosisPool pool(engine);
  std::optional<path::PathReport> report;
  const EngineClock::time_point start = engine.Now();
  pool.Start(RequestFor("silent.example"), start + 700ms,
             [&report](const exporter::RunReports& run) { report = run.path; });
  RunToEnd(engine, pool);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->verdict.kind, path::VerdictKind::kStopped);
  EXPECT_LE(engine.Now() - start, 701ms);
  EXPECT_EQ(engine.Outstanding(), 0u) << "its probes were cancelled";
}

TEST(DiagnosisPool, RunsStillGoingWhenThePoolEndsAreAnsweredStopped) {
  PoolEngine engine(NarrowAt(2, 1400));
  std::optional<path::PathReport> report;
  {
    DiagnosisPool pool(engine);
    pool.Start(RequestFor("a.example"), engine.Now() + 30s,
               [&report](const exporter::RunReports& run) { report = run.path; });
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

// A rate of 10 a second with a burst of 5. Of 40 probes, 5 go at once and 35 wait, and the caller
// sees all 40 as outstanding.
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
  // At 10 a second a new probe may go every 100 ms, so the caller must not be told to sleep
  // longer.
  EXPECT_LE(*capped.NextDeadline() - model.Now(), 100ms);

  std::size_t collected = 0;
  model.AdvanceClock(1s);
  // Collect is also what releases queued probes, so advancing the clock alone sends nothing.
  // Finished probes are handed over once, hence the running sum.
  collected += capped.Collect().size();
  // A second's refill, no more than the bucket holds: 5 more.
  EXPECT_EQ(model.Wire().size(), 10u);
  // 30 probes are left and one may go per 100 ms step, so 30 steps would do; the other ten are
  // margin.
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
    // A full bucket can empty at once and then go on sending at the refill rate, so both together
    // have to fit the cap. A refill of 10 with a burst of 5 would let 15 through in the first
    // second.
    const exporter::BucketSize bucket = exporter::BucketFor(cap);
    RateCappedEngine capped(model, bucket.refill_per_second, bucket.burst);
    // Five seconds' worth of probes is queued up front, so the queue does not run dry while the
    // cap is being tested.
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
    // The counts are running totals, so a window is the difference of two. Both ends are included:
    // the window ending at 1001 ms subtracts the total at 0 ms and covers 1 to 1001. The first has
    // nothing before it and subtracts 0, which keeps the opening burst in its count.
    for (std::size_t ms = 1000; ms < sent_by_ms.size(); ++ms)
      ASSERT_LE(sent_by_ms[ms] - (ms == 1000 ? 0 : sent_by_ms[ms - 1001]), cap)
          << "cap " << cap << ", second ending at " << ms << " ms";
    // And it is a cap, not a brake: nearly all of it is used (the burst
    // kept in hand is a whole probe of a tiny cap).
    EXPECT_GE(static_cast<double>(sent_by_ms[5000]), (cap >= 10 ? 0.9 : 0.5) * 5 * cap) << cap;
  }
}

// With a burst of 1 the first probe goes out and the other two wait. A queued probe already has
// its id before the model has seen it, and its result must come back under that same id.
TEST(RateCappedEngine, AQueuedProbeThatIsCancelledNeverGoesOutAndTheOthersKeepTheirIds) {
  ModelEngine model(ThreeRouters());
  RateCappedEngine capped(model, 10, 1);
  const ProbeId first = capped.Send(Small());
  const ProbeId dropped = capped.Send(Small());
  const ProbeId last = capped.Send(Small());
  // Cancelled while still in the queue, so it must not use up a turn either.
  capped.Cancel(dropped);
  for (int step = 0; step < 30; ++step) {
    model.AdvanceClock(100ms);
    for (const FinishedProbe& probe : capped.Collect()) {
      EXPECT_NE(probe.id, dropped);
      EXPECT_TRUE(probe.id == first || probe.id == last);
      EXPECT_EQ(probe.outcome.kind, EchoOutcomeKind::kReply);
    }
  }
  // Three seconds would have been enough for all three, so a count of 2 shows the cancelled one
  // was dropped and not merely late.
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
    // The diagnosis runs on the wrapper as on a plain engine and does not know that its probes are
    // being held back.
    const path::PathReport report = path::RunDiagnosis(capped, RequestFor("capped.example"));
    EXPECT_EQ(report.verdict.kind, path::VerdictKind::kPathMtu) << c.rate;
    EXPECT_EQ(report.verdict.mtu, 1400u) << c.rate;
    if (c.lossless) {
      EXPECT_EQ(report.probes_lost, 0u);
    }
    const double seconds = std::chrono::duration<double>(report.duration).count();
    // The most the bucket can release over the run: the burst, the refill for its duration, and
    // one probe of slack. At 20 a second with a burst of 3, a run of 2 s may send 44.
    EXPECT_LE(static_cast<double>(model.Wire().size()),
              static_cast<double>(c.burst) + c.rate * seconds + 1)
        << c.rate;
  }
}

// What the cap holds back costs a run time, never loss: its clock stands
// still while its probes wait, so that on a lossless path no probe is lost,
// every verdict is right, and what the runs say they sent is what the wire
// carried.
TEST(DiagnosisPool, ACapThatHoldsProbesBackCostsTimeNotLoss) {
  ModelEngine model(NarrowAt(2, 1400));
  RateCappedEngine capped(model, 40, 2);
  DiagnosisPool pool(capped);
  std::map<std::string, exporter::RunReports> reports;
  std::map<std::string, path::PathReport> paths;
  for (int i = 0; i < 20; ++i) {
    const std::string host = "t" + std::to_string(i);
    pool.Start(RequestFor(host), model.Now() + 120s,
               [&reports, &paths, host](const exporter::RunReports& run) {
                 paths.emplace(host, run.path);
                 reports.emplace(host, run);
               });
  }
  RunToEnd(capped, pool);
  ASSERT_EQ(paths.size(), 20u);
  std::size_t left = 0;
  bool some_held = false;
  for (const auto& [host, report] : paths) {
    EXPECT_EQ(report.verdict.kind, path::VerdictKind::kPathMtu) << host;
    EXPECT_EQ(report.verdict.mtu, 1400u) << host;
    EXPECT_EQ(report.probes_lost, 0u) << host;
    EXPECT_FALSE(reports.at(host).starved) << host;
    left += reports.at(host).probes_left;
    some_held = some_held || reports.at(host).held.count() > 0;
  }
  EXPECT_TRUE(some_held) << "the cap held nothing back: the test tests nothing";
  EXPECT_EQ(left, model.Wire().size());
}

// A run whose time runs out while the cap holds its probes was starved: it
// says so, and counts as sent only what left.
TEST(DiagnosisPool, ARunThatTheCapStarvesSaysSo) {
  ModelEngine model(NarrowAt(2, 1400));
  RateCappedEngine capped(model, 5, 1);
  DiagnosisPool pool(capped);
  std::vector<exporter::RunReports> ended;
  std::vector<path::PathReport> paths;
  for (int i = 0; i < 10; ++i) {
    pool.Start(RequestFor("s" + std::to_string(i)), model.Now() + 2s,
               [&](const exporter::RunReports& run) {
                 paths.push_back(run.path);
                 ended.push_back(run);
               });
  }
  RunToEnd(capped, pool);
  ASSERT_EQ(ended.size(), 10u);
  std::size_t left = 0;
  std::size_t starved = 0;
  for (std::size_t i = 0; i < ended.size(); ++i) {
    left += ended[i].probes_left;
    if (ended[i].starved) {
      ++starved;
      EXPECT_EQ(paths[i].verdict.kind, path::VerdictKind::kStopped);
    }
    EXPECT_EQ(paths[i].probes_lost, 0u);
  }
  EXPECT_GE(starved, 5u);
  EXPECT_EQ(left, model.Wire().size());
}

// --- link speeds after the diagnosis ----------------------------------------

struct SpeedRun {
  std::optional<path::PathReport> diagnosis;
  std::optional<path::LinkSpeedReport> speeds;
  EngineClock::time_point ended{};
};

// Makes a callback that stores the results in the given record. Both arguments are held by
// reference, so they have to live until the run has answered.
DiagnosisPool::Done Keep(SpeedRun& into, const EchoEngine& engine) {
  return [&into, &engine](const exporter::RunReports& run) {
    into.diagnosis = run.path;
    if (run.speeds)
      into.speeds = *run.speeds;
    // The clock is read inside the callback, because other runs may go on after this one and move
    // it further.
    into.ended = engine.Now();
  };
}

TEST(DiagnosisPool, LinkSpeedsFollowEachDiagnosisOneRunAtATime) {
  PoolEngine engine(ShapedPath());
  DiagnosisPool pool(engine, 15s);
  std::map<std::string, SpeedRun> runs;
  for (const char* host : {"a.example", "b.example", "c.example"})
    pool.Start(RequestFor(host), engine.Now() + 60s, Keep(runs[host], engine));
  RunToEnd(engine, pool);

  std::vector<std::pair<EngineClock::time_point, EngineClock::time_point>> spans;
  for (const auto& [host, run] : runs) {
    ASSERT_TRUE(run.diagnosis && run.speeds) << host;
    EXPECT_EQ(run.diagnosis->verdict.mtu, 1400u) << host;
    EXPECT_EQ(run.speeds->request.path_mtu, 1400u) << "measured up to the MTU found";
    ASSERT_TRUE(run.speeds->bottleneck.has_value()) << host;
    EXPECT_EQ(run.speeds->bottleneck->ttl, 3) << host;
    EXPECT_NEAR(run.speeds->bottleneck->capacity_bps, kSlowLinkBps, 0.1 * kSlowLinkBps) << host;
    spans.emplace_back(run.ended - run.speeds->duration, run.ended);
  }
  // Three through one slow link at once would crowd it: they took turns.
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i)
    EXPECT_GE(spans[i].first, spans[i - 1].second) << "link speeds " << i << " overlapped";
  EXPECT_EQ(engine.Outstanding(), 0u);
}

TEST(DiagnosisPool, AHostIsNotMeasuredTwiceWhileItsLinkSpeedsRun) {
  PoolEngine engine(ShapedPath());
  DiagnosisPool pool(engine, 15s);
  SpeedRun first;
  SpeedRun second;
  pool.Start(RequestFor("vpn.example"), engine.Now() + 60s, Keep(first, engine));
  // Well past the diagnosis's few dozen echoes: into the link speeds.
  while (engine.Wire().size() < 200 && pool.Running() != 0) {
    engine.Wait(pool.NextWake());
    pool.Step(engine.Collect());
  }
  ASSERT_EQ(pool.Running(), 1u);
  ASSERT_FALSE(first.diagnosis.has_value());
  const std::size_t sent = engine.Wire().size();
  pool.Start(RequestFor("vpn.example"), engine.Now() + 60s, Keep(second, engine));
  EXPECT_EQ(pool.Running(), 1u);
  EXPECT_EQ(engine.Wire().size(), sent) << "the second request sent nothing";
  RunToEnd(engine, pool);
  ASSERT_TRUE(first.speeds && second.speeds);
  EXPECT_EQ(second.speeds->probes.size(), first.speeds->probes.size()) << "the same run";
  EXPECT_EQ(second.speeds->bottleneck->capacity_bps, first.speeds->bottleneck->capacity_bps);
}

TEST(DiagnosisPool, LinkSpeedsKeepToTheRunsTimeAndNeedAnMtu) {
  struct Case {
    const char* name;
    ModelPathShape shape;
    std::optional<std::chrono::milliseconds> speed_time;
    std::chrono::milliseconds deadline;
    bool measured;
    std::chrono::milliseconds ends_within;
  };
  // With its slow link at 1 Mbit/s, link speeds cannot settle on this path
  // in less than 4 s, whatever the draws: they take four rounds at least,
  // each of its 64 probes spaced by the slow link's share of it.
  ModelPathShape slower = ShapedPath();
  slower.routers[2].link_bps = 1e6;
  const Case cases[] = {
      {"off", ShapedPath(), std::nullopt, 60s, false, 2s},
      {"cut by the run's deadline", slower, 60s, 4s, true, 4s},
      {"cut by their own time", slower, 2s, 60s, true, 3500ms},
      {"too little time left to begin", ShapedPath(), 15s, 1100ms, false, 1100ms},
      {"no MTU to measure up to", SilentShapedPath(), 15s, 60s, false, 10s},
  };
  for (const Case& c : cases) {
    PoolEngine engine(c.shape);
    DiagnosisPool pool(engine, c.speed_time);
    SpeedRun run;
    const EngineClock::time_point start = engine.Now();
    pool.Start(RequestFor("x.example"), start + c.deadline, Keep(run, engine));
    RunToEnd(engine, pool);
    ASSERT_TRUE(run.diagnosis.has_value()) << c.name;
    EXPECT_EQ(run.speeds.has_value(), c.measured) << c.name;
    EXPECT_LE(run.ended - start, c.ends_within) << c.name;
    EXPECT_EQ(engine.Outstanding(), 0u) << c.name;
    if (run.speeds) {
      // They end on their own clock, with what they found: not stopped.
      EXPECT_EQ(run.speeds->phase, path::SpeedPhase::kDone) << c.name;
      EXPECT_TRUE(run.speeds->out_of_time) << c.name;
    }
  }
}

TEST(DiagnosisPool, LinkSpeedsSendUnderTheSameCap) {
  ModelEngine model(ShapedPath());
  RateCappedEngine capped(model, 200, 10);
  DiagnosisPool pool(capped, 15s);
  std::map<std::string, SpeedRun> runs;
  const EngineClock::time_point start = model.Now();
  // The runs send through the wrapper, while the end time is read from the model, whose clock they
  // share.
  for (const char* host : {"a.example", "b.example"})
    pool.Start(RequestFor(host), start + 60s, Keep(runs[host], model));
  // The wrapper is driven, not the model: queued probes leave only when the wrapper itself is
  // collected from.
  RunToEnd(capped, pool);
  const double seconds = std::chrono::duration<double>(model.Now() - start).count();
  // The same bound as for one diagnosis, here over both hosts and both kinds of probes: a burst of
  // 10, then 200 a second, and one of slack.
  EXPECT_LE(static_cast<double>(model.Wire().size()), 10 + 200 * seconds + 1);
  for (const auto& [host, run] : runs) {
    ASSERT_TRUE(run.speeds.has_value()) << host;
    // Guards against meeting the cap by hardly measuring at all.
    EXPECT_GT(run.speeds->probes.size(), 100u) << host;
  }
}

}  // namespace
}  // namespace quarnel::testing
