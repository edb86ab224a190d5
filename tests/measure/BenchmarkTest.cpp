#include "measure/Benchmark.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FakeWindow.h"
#include "ModelPath.h"
#include "measure/MtuSearch.h"
#include "probe/library/EchoProbes.h"

namespace quarnel::testing {
namespace {

using Totals = std::vector<std::string>;  // lblsent, lbltime, lblTrough

// Stands for totals left on the labels by an earlier run. A run in which no echo is answered must
// leave them as they are, so several tests expect exactly these texts afterwards.
const Totals kPreviousRun = {"111", "222", "333 bytes/sec"};

class BenchmarkTest : public ::testing::Test {
 protected:
  // Also called directly by RowsAndTotals, to put the old totals back before each of its cases.
  void SetUp() override {
    window.Preset(TotalLabel::Sent, kPreviousRun[0]);
    window.Preset(TotalLabel::Time, kPreviousRun[1]);
    window.Preset(TotalLabel::Trough, kPreviousRun[2]);
  }
  // Holds for every test, however its run ended: each handle opened on `path` has been closed
  // again. Paths that a test makes for itself are not covered.
  void TearDown() override { EXPECT_EQ(path.HandlesOpen(), 0); }

  // Start and Stop are one button: the caption at the time of the call decides whether this begins
  // a run or asks the current one to stop.
  void Click() { StartBenchmark(window, stop, *library); }
  void Run(std::int32_t steps, std::int32_t max_packet) {
    window.SetNumericValue(NumericInput::Steps, steps);
    window.SetNumericValue(NumericInput::Packet, max_packet);
    Click();
  }
  const std::vector<Row>& Rows() { return window.Rows(ResultList::Stats); }
  Totals Labels() {
    return {window.Total(TotalLabel::Sent), window.Total(TotalLabel::Time),
            window.Total(TotalLabel::Trough)};
  }
  std::vector<std::string> RowCaptions() {
    std::vector<std::string> captions;
    for (const Row& row : Rows())
      captions.push_back(row[0]);
    return captions;
  }

  // Unless a test sets another rule, every echo is answered in 20 ms, the time behind most of the
  // expected rates.
  ModelPath path{Always({IP_SUCCESS, 20})};
  // What the clicks send through; a test may hand them another path.
  IcmpLibrary* library = &path;
  FakeWindow window;
  // Shared by all clicks of a test, so a click handled inside a run can reach that run, and a
  // nested run can clear the request again.
  bool stop = false;
};

// "*" in an expected row matches any cell: the time of a failed echo is the
// wall-clock time that the send took.
void ExpectRows(const std::vector<Row>& actual, const std::vector<Row>& expected) {
  // The sizes are asserted before the cells are indexed. A failed ASSERT leaves only this helper,
  // and the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    ASSERT_EQ(actual[i].size(), expected[i].size()) << "row " << i;
    for (std::size_t cell = 0; cell < actual[i].size(); ++cell) {
      if (expected[i][cell] != "*") {
        EXPECT_EQ(actual[i][cell], expected[i][cell]) << "row " << i;
      }
    }
  }
}

// The step size is 1024 / 10 = 102 in whole numbers, so the last echo has 1020 bytes and not 1024.
TEST_F(BenchmarkTest, InitialValuesSendTenGrowingEchoesWithFragmentationAllowed) {
  Run(10, 1024);

  ASSERT_EQ(Rows().size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(Rows()[i][1], std::to_string(102 * (i + 1)));
    EXPECT_EQ(path.Probes()[i].size, 102 * (i + 1));
    EXPECT_EQ(path.Probes()[i].flags, 0) << "don't fragment must be clear";
  }
  // 306 bytes in 20 ms are 15300 bytes a second; divided by 1024 that is 14.9, cut to 14.
  EXPECT_EQ(Rows()[2], (Row{"3", "306", "20", "14 kbytes/sec", "Success"}));
  // 5610 bytes in 200 ms.
  EXPECT_EQ(Labels(), (Totals{"5610", "200", "27 kbytes/sec"}));
  EXPECT_EQ(window.captions_set, (std::vector<std::string>{"Stop", "Start"}));
  // Events are processed once per step, and that is the only point at which queued clicks take
  // effect.
  EXPECT_EQ(window.events_processed, 10);
}

// Pins the whole order of one step. The host is read before the probe, and the status cell is
// written after the totals, so once a row shows its status the labels already include it. The
// events come after the row is complete.
TEST_F(BenchmarkTest, OneStepProbesThenWritesItsRowWithTheTotalsBeforeTheStatus) {
  path.LogTo(&window.log);
  Run(1, 1024);
  EXPECT_EQ(window.log,
            (std::vector<std::string>{
                "caption Stop", "remove Stats", "host", "probe 1024", "row Stats 1", "cell 1024",
                "cell 20", "cell 50 kbytes/sec", "total sent 1024", "total time 20",
                "total trough 50 kbytes/sec", "cell Success", "events", "caption Start"}));
}

// One run with its inputs, the rule of the path and all that is expected of it.
struct RunCase {
  std::string name;
  std::int32_t steps;
  std::int32_t max_packet;
  PathRule rule;
  std::vector<Row> rows;
  Totals totals;
  std::vector<std::size_t> sent;  // sizes that reached the path
};

TEST_F(BenchmarkTest, RowsAndTotals) {
  const Outcome timeout{IP_REQ_TIMED_OUT, 0};
  // The sizes are max_packet / steps times the step number, in whole numbers: 2 / 3 gives 0, so
  // three empty echoes are sent. An answer in 0 ms counts as 1 ms, which keeps the rate defined:
  // 1020 bytes then make 996 kbytes/sec. A rate of 10240 is still shown in bytes and 11264 as 11
  // kbytes. Only answered echoes enter the totals, and if there are none the labels are not
  // written.
  const std::vector<RunCase> cases = {
      {"no steps", 0, 1024, Always({IP_SUCCESS, 20}), {}, kPreviousRun, {}},
      {"negative steps", -3, 1024, Always({IP_SUCCESS, 20}), {}, kPreviousRun, {}},
      {"max packet below steps",
       3,
       2,
       Always({IP_SUCCESS, 5}),
       {{"1", "0", "5", "0 bytes/sec", "Success"},
        {"2", "0", "5", "0 bytes/sec", "Success"},
        {"3", "0", "5", "0 bytes/sec", "Success"}},
       {"0", "15", "0 bytes/sec"},
       {0, 0, 0}},
      {"reply in under a millisecond",
       2,
       2040,
       Always({IP_SUCCESS, 0}),
       {{"1", "1020", "1", "996 kbytes/sec", "Success"},
        {"2", "2040", "1", "1992 kbytes/sec", "Success"}},
       {"3060", "2", "1494 kbytes/sec"},
       {1020, 2040}},
      {"rate just below kilobytes",
       1,
       10240,
       Always({IP_SUCCESS, 1000}),
       {{"1", "10240", "1000", "10240 bytes/sec", "Success"}},
       {"10240", "1000", "10240 bytes/sec"},
       {10240}},
      {"first rate in kilobytes",
       1,
       11264,
       Always({IP_SUCCESS, 1000}),
       {{"1", "11264", "1000", "11 kbytes/sec", "Success"}},
       {"11264", "1000", "11 kbytes/sec"},
       {11264}},
      {"failures count nowhere and the run goes on",
       3,
       300,
       Scripted({timeout, {IP_DEST_HOST_UNREACHABLE, 0}}, Always({IP_TTL_EXPIRED_TRANSIT, 0})),
       {{"1", "100", "*", "*", "Timeout"},
        {"2", "200", "*", "*", "host unreachable"},
        {"3", "300", "*", "*", "11013"}},
       kPreviousRun,
       {100, 200, 300}},
      {"a success after failures",
       2,
       200,
       Scripted({timeout}, Always({IP_SUCCESS, 50})),
       {{"1", "100", "*", "*", "Timeout"}, {"2", "200", "50", "4000 bytes/sec", "Success"}},
       {"200", "50", "4000 bytes/sec"},
       {100, 200}},
      // 131014 is 65478 in 16 bits, a size that would pass: the full size is
      // refused instead, and nothing is sent or timed for it.
      {"size beyond one echo",
       2,
       131014,
       Always({IP_SUCCESS, 10}),
       {{"1", "65507", "10", "6397 kbytes/sec", "Success"},
        {"2", "131014", "0", "0 bytes/sec", "11009"}},
       {"65507", "10", "6397 kbytes/sec"},
       {65507}},
      {"negative sizes",
       2,
       -1000,
       Always({IP_SUCCESS, 10}),
       {{"1", "-500", "0", "0 bytes/sec", "11011"}, {"2", "-1000", "0", "0 bytes/sec", "11011"}},
       kPreviousRun,
       {}},
      // The path refuses these before anything reaches the wire; the row
      // tells that from the probe, not from the status number.
      {"echoes never sent",
       2,
       200,
       Scripted({{IP_BAD_DESTINATION, 0, false}}, Always({IP_GENERAL_FAILURE, 0, false})),
       {{"1", "100", "0", "0 bytes/sec", "11018"}, {"2", "200", "0", "0 bytes/sec", "11050"}},
       kPreviousRun,
       {100, 200}},
      {"the same status once sent is timed",
       1,
       100,
       Always({IP_GENERAL_FAILURE, 0, true}),
       {{"1", "100", "1", "97 kbytes/sec", "11050"}},
       kPreviousRun,
       {100}},
      // Round-trip times that no 32-bit total holds.
      {"total time beyond 32 bits",
       2,
       2000,
       Always({IP_SUCCESS, 2147483647}),
       {{"1", "1000", "2147483647", "0 bytes/sec", "Success"},
        {"2", "2000", "2147483647", "0 bytes/sec", "Success"}},
       {"3000", "4294967294", "0 bytes/sec"},
       {1000, 2000}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one window, and the case before may have written totals. Without this call,
    // the cases that expect the old texts would see its figures.
    SetUp();
    path.SetRule(c.rule);
    // The path keeps the echoes of every case so far, so only those after this mark belong to the
    // current run.
    const std::size_t probes_before = path.Probes().size();
    Run(c.steps, c.max_packet);
    ExpectRows(Rows(), c.rows);
    EXPECT_EQ(Labels(), c.totals);
    std::vector<std::size_t> sent;
    for (std::size_t i = probes_before; i < path.Probes().size(); ++i) {
      sent.push_back(path.Probes()[i].size);
    }
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(window.StartCaption(), "Start");
  }
}

// Bytes x 1000 of the run's total passes 32 bits after 3307750 bytes.
TEST_F(BenchmarkTest, TotalsBeyond32BitsAreExact) {
  path.SetRule(Always({IP_SUCCESS, 1000}));
  // The step is 65500 / 100 = 655 bytes, and 655 x 5050 gives the total of 3307750. Times 1000
  // that is 3307750000, more than a signed 32-bit number holds; over 100000 ms it makes 33077
  // bytes a second, shown as 32 kbytes.
  Run(100, 65500);
  EXPECT_EQ(Rows().back(), (Row{"100", "65500", "1000", "63 kbytes/sec", "Success"}));
  EXPECT_EQ(Labels(), (Totals{"3307750", "100000", "32 kbytes/sec"}));
}

// A socket that can't be opened does not end the run: each step still gets its row, with status -1
// and a time of 0.
TEST_F(BenchmarkTest, WithoutAnIcmpSocketEveryRowShowsNothingSent) {
  path.RefuseToOpen(13);
  Run(3, 300);
  ExpectRows(Rows(), {{"1", "100", "0", "0 bytes/sec", "-1"},
                      {"2", "200", "0", "0 bytes/sec", "-1"},
                      {"3", "300", "0", "0 bytes/sec", "-1"}});
  EXPECT_EQ(Labels(), kPreviousRun);
}

// The modelled timeout returns at once, so the measured time could round to 0. A time of 0 is how
// rows show that nothing was sent, so an echo that did go out must show at least 1.
TEST_F(BenchmarkTest, ANeverAnsweringHostShowsATimeOfAtLeastOne) {
  path.SetRule(Always({IP_REQ_TIMED_OUT, 0}));
  Run(10, 1024);
  ASSERT_EQ(Rows().size(), 10u);
  for (const Row& row : Rows()) {
    EXPECT_GE(std::stol(row[2]), 1);
    EXPECT_EQ(row[4], "Timeout");
  }
  EXPECT_EQ(Labels(), kPreviousRun);
}

// The caption is compared exactly, including case and trailing blanks. A click taken as a stop
// request sets the flag and puts the caption back to Start, and does no more: the rows stay and
// nothing is sent.
TEST_F(BenchmarkTest, AnythingButExactlyStartIsAStopRequest) {
  for (const std::string caption : {"Stop", "start", "Start ", ""}) {
    SCOPED_TRACE("caption '" + caption + "'");
    window.PresetCaption(caption);
    window.PresetRows(ResultList::Stats, {{"1", "102", "20", "5100 bytes/sec", "Success"}});
    // The turn before has set the flag, so it is cleared here to show that this click sets it.
    stop = false;
    // Drops what the presets may have logged, so that the log holds the click alone.
    window.log.clear();
    Click();
    EXPECT_TRUE(stop);
    EXPECT_EQ(window.log, (std::vector<std::string>{"caption Start"}));
    EXPECT_EQ(Rows().size(), 1u);
  }
  EXPECT_TRUE(path.Probes().empty());
}

// Beside its texts, every row is told how its probe ended, and the click
// returns how the run ended: what front ends explain rows and exit by.
TEST_F(BenchmarkTest, EachRowCarriesItsProbesOutcomeAndTheRunSaysHowItEnded) {
  struct Case {
    const char* name;
    PathRule rule;
    bool refuse_to_open;
    std::int32_t status;
    bool sent;
    std::int64_t answered;
  };
  const std::vector<Case> cases = {
      {"answered", Always({IP_SUCCESS, 20}), false, IP_SUCCESS, true, 3},
      {"timed out", Always({IP_REQ_TIMED_OUT, 0}), false, IP_REQ_TIMED_OUT, true, 0},
      {"refused before sending", Always({IP_BAD_DESTINATION, 0, false}), false, IP_BAD_DESTINATION,
       false, 0},
      {"no socket", Always({IP_SUCCESS, 20}), true, -1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own path, as a refusal to open would otherwise carry over to the next one.
    ModelPath model(c.rule);
    if (c.refuse_to_open)
      model.RefuseToOpen(13);
    window.SetNumericValue(NumericInput::Steps, 3);
    window.SetNumericValue(NumericInput::Packet, 300);
    // Called directly and not through Click, which drops the returned BenchmarkEnd.
    const BenchmarkEnd end = StartBenchmark(window, stop, model);
    EXPECT_FALSE(end.stop_request);
    // Steps counts rows, answered or not: even without a socket the run ends with 3 steps and 0
    // answers.
    EXPECT_EQ(end.steps, 3);
    EXPECT_EQ(end.answered, c.answered);
    ASSERT_TRUE(end.last.has_value());
    EXPECT_EQ(end.last->status, c.status);

    const auto& outcomes = window.Outcomes(ResultList::Stats);
    ASSERT_EQ(outcomes.size(), 3u);
    for (const auto& probe : outcomes) {
      ASSERT_TRUE(probe.has_value());
      EXPECT_EQ(probe->status, c.status);
      // Status and `sent` are separate facts. A timed-out echo was sent and a refused one was not,
      // though neither has an answer.
      EXPECT_EQ(probe->sent, c.sent);
      EXPECT_EQ(probe->destination, IpAddress::V4(inet_addr("198.18.2.2")));
    }
  }
}

TEST_F(BenchmarkTest, AStopClickSaysItWasOneAndTheStoppedRunCountsItsRows) {
  // Echoes are counted from 0, so the click is queued during the second. The inner call returns as
  // a stop request, while the outer run, which it ends, returns as a run of two steps.
  path.DuringEcho([&](std::size_t echo) {
    if (echo == 1)
      window.Queue([&] { EXPECT_TRUE(StartBenchmark(window, stop, path).stop_request); });
  });
  window.SetNumericValue(NumericInput::Steps, 10);
  const BenchmarkEnd end = StartBenchmark(window, stop, path);
  EXPECT_FALSE(end.stop_request);
  EXPECT_EQ(end.steps, 2);
  EXPECT_EQ(end.answered, 2);
}

// If the flag were left set, the run would end after its first row.
TEST_F(BenchmarkTest, AStaleStopRequestIsClearedWhenARunStarts) {
  stop = true;
  Run(10, 1024);
  EXPECT_EQ(Rows().size(), 10u);
  EXPECT_FALSE(stop);
}

// The click is queued during the third echo but handled only in that step's event processing, so
// the third row is complete and no fourth echo goes out.
TEST_F(BenchmarkTest, StopDuringTheThirdEchoEndsTheRunAfterItsRow) {
  path.DuringEcho([&](std::size_t echo) {
    if (echo == 2)
      window.Queue([&] { Click(); });
  });
  path.LogTo(&window.log);
  Run(10, 1024);

  EXPECT_EQ(RowCaptions(), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(path.Probes().size(), 3u);
  // The caption reads Start as soon as the click is handled, before the
  // run has ended.
  const std::vector<std::string> tail(window.log.end() - 4, window.log.end());
  // The first "caption Start" is written by the click and the second by the run as it ends.
  EXPECT_EQ(tail,
            (std::vector<std::string>{"cell Success", "events", "caption Start", "caption Start"}));
}

// The change is handled after the second row, so the echoes of 102 and 204 bytes are common to all
// cases. From step 3 on, the sizes are worked out anew: 400 / 4 = 100 gives 300 and 400. A step
// count below 3 ends the run there.
TEST_F(BenchmarkTest, ChangedInputsTakeEffectFromTheNextStep) {
  struct Change {
    std::string name;
    std::int32_t steps;
    std::int32_t max_packet;
    std::vector<std::size_t> sizes;
  };
  const std::vector<Change> changes = {
      {"fewer steps, smaller packets", 4, 400, {102, 204, 300, 400}},
      {"steps below the next step number", 2, 1024, {102, 204}},
      {"no steps at all", 0, 1024, {102, 204}},
      {"more steps", 12, 1200, {102, 204, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200}},
  };
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // A fresh path counts its echoes from 0 again, which the check for the second echo relies on,
    // and holds only the sizes of this run.
    ModelPath fresh{Always({IP_SUCCESS, 20})};
    library = &fresh;
    fresh.DuringEcho([&](std::size_t echo) {
      if (echo != 1)
        return;
      window.Queue([&] {
        window.SetNumericValue(NumericInput::Steps, change.steps);
        window.SetNumericValue(NumericInput::Packet, change.max_packet);
      });
    });
    Run(10, 1024);
    EXPECT_EQ(fresh.ProbeSizes(), change.sizes);
    EXPECT_EQ(Rows().size(), change.sizes.size());
  }
  // The last `fresh` is gone by now, so the pointer must not keep its address.
  library = &path;
}

// Each echo sets the host for the step after it: the first goes to the initial address ending in
// 2, the second to the 10 set during echo 0, the third to 11. The address is in network byte
// order, so on a little-endian machine the shift by 24 yields its last part.
TEST_F(BenchmarkTest, ReadsTheHostAnewForEveryStep) {
  path.DuringEcho([&](std::size_t echo) {
    window.SetHostText(HostBox::BenchMark, "198.18.2." + std::to_string(echo + 10));
  });
  Run(3, 300);
  ASSERT_EQ(path.Probes().size(), 3u);
  EXPECT_EQ(path.Probes()[0].destination >> 24, 2u);
  EXPECT_EQ(path.Probes()[1].destination >> 24, 10u);
  EXPECT_EQ(path.Probes()[2].destination >> 24, 11u);
}

// Stop and Start clicked during the second echo: a whole new run nests in the
// first one's event processing, then the first resumes with its own step
// number and totals and appends after the new run's rows.
TEST_F(BenchmarkTest, ARunNestedInAnotherKeepsEachRunsOwnCountsAndTotals) {
  // The echoes of the nested run pass through the same callback; this keeps the two clicks from
  // being queued again.
  bool clicked = false;
  path.DuringEcho([&](std::size_t echo) {
    if (echo != 1 || clicked)
      return;
    clicked = true;
    // The first click is a stop request and puts the caption back to Start, so the second begins a
    // run. That run clears the flag, and for this reason the outer run goes on afterwards instead
    // of stopping.
    window.Queue([&] { Click(); });
    window.Queue([&] { Click(); });
  });
  Run(10, 1024);

  // The nested run has removed the rows 1 and 2 of the outer one, so its own 1 to 10 come first,
  // followed by the outer 3 to 10. That makes 18 rows but 2 + 10 + 8 = 20 echoes.
  std::vector<std::string> expected = {"1",  "2", "3", "4", "5", "6", "7", "8", "9",
                                       "10", "3", "4", "5", "6", "7", "8", "9", "10"};
  EXPECT_EQ(RowCaptions(), expected);
  EXPECT_EQ(path.Probes().size(), 20u);
  // The outer run writes last, and its totals hold its own ten echoes only, including the two
  // whose rows are gone.
  EXPECT_EQ(Labels(), (Totals{"5610", "200", "27 kbytes/sec"}));
  EXPECT_EQ(window.StartCaption(), "Start");
  EXPECT_FALSE(stop);
}

// The search is queued during the first echo, so its 13 echoes take the places 1 to 13 among the
// probes. The benchmark goes on at place 14 with 204 bytes, and 1 + 13 + 9 makes 23 in all.
TEST_F(BenchmarkTest, AnMtuSearchNestedInAStepRunsWholeBeforeTheNextEcho) {
  path.SetRule(LimitedPath(1464, 20));
  path.DuringEcho([&](std::size_t echo) {
    if (echo == 0)
      window.Queue([&] { FindMtu(window, path); });
  });
  path.LogTo(&window.log);
  Run(10, 1024);

  EXPECT_EQ(Rows().size(), 10u);
  EXPECT_EQ(window.Rows(ResultList::PingLines).size(), 13u);
  // The 28 added are the 20 bytes of an IPv4 header and the 8 of an ICMP echo header.
  EXPECT_EQ(window.Rows(ResultList::PingLines).back()[1], "Use 1464+28=1492 for MaxMTU");
  ASSERT_EQ(path.Probes().size(), 23u);
  EXPECT_EQ(path.Probes()[1].size, 1500u) << "the search runs before the benchmark's second echo";
  EXPECT_EQ(path.Probes()[14].size, 204u);
  EXPECT_EQ(ReplyBuffer, nullptr);
}

}  // namespace
}  // namespace quarnel::testing
