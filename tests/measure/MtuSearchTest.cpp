/*
 * Runs FindMtu against a path with scripted answers and a fake window, then compares the rows
 * shown, the echoes sent and the returned end. A test sets a rule on the path, which decides the
 * answer to each echo, and the window collects the row texts and the outcomes behind them. The
 * expected numbers follow from a bisection: 1500 goes first, then the midpoint, rounded down,
 * between the largest size that replied (64 at the start) and the smallest found too big. The
 * search stops once that midpoint is the size just probed: a reply there converges, a too-big
 * answer is an error.
 */
#include "measure/MtuSearch.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeWindow.h"
#include "ModelPath.h"
#include "probe/library/EchoProbes.h"

namespace quarnel::testing {
namespace {

// Expected on the last row when a payload above 1472 passes, since 1472 plus 28 header bytes
// already fills a 1500-byte link. It holds only while the host's own link is not known to be wider
// than that.
constexpr const char* kNoHonour = "Server doesn't honour don't fragment bit. Use 576";
constexpr const char* kTooBig = "Packet has to be fragmented";

class MtuSearchTest : public ::testing::Test {
 protected:
  // A test that failed half-way must not leave its reply to the next one.
  void SetUp() override { ReplyBuffer.reset(); }
  // Runs after every test in the fixture, so even tests that look only at rows also check that the
  // reply buffer was released, that no probe began while a reply was held and that each opened
  // handle was closed.
  void TearDown() override {
    EXPECT_EQ(ReplyBuffer, nullptr) << "the last reply was not released";
    EXPECT_EQ(path.OpenedWhileReplyHeld(), 0) << "a probe began while a reply was held";
    EXPECT_EQ(path.HandlesOpen(), 0);
  }

  // Reads the sizes back from the first cell of each row, so that what the user sees can be
  // compared with what the path received.
  std::vector<std::size_t> RowSizes() {
    std::vector<std::size_t> sizes;
    for (const Row& row : window.Rows(ResultList::PingLines))
      sizes.push_back(std::stoul(row[0]));
    return sizes;
  }

  ModelPath path{LimitedPath(1500)};
  FakeWindow window;
};

// The limit is the largest payload that gets a reply. The row count pins the length of the search,
// and the advice is the second cell of the last row, where it takes the place of the reply time.
struct ConsistentCase {
  std::size_t limit;
  std::size_t rows;
  std::string advice;
};

// A path that answers every size up to its limit and reports every larger one
// too big: the search converges on the limit (or on 1500 for wider paths).
TEST_F(MtuSearchTest, ConvergesOnTheLimitOfAConsistentPath) {
  // Row counts depend on where the midpoints fall. With limit 65 the sizes run 1500, 782, 423,
  // 243, 153, 108, 86, 75, 69, 66, 65; the midpoint of 65 and 66 is 65 again, so it ends after 11
  // rows. Limit 1472 replies at 1472, tries 1473 and must return to 1472 to close, which makes 13.
  const std::vector<ConsistentCase> cases = {
      {64, 12, "Use 64+28=92 for MaxMTU"},
      {65, 11, "Use 65+28=93 for MaxMTU"},
      {1000, 12, "Use 1000+28=1028 for MaxMTU"},
      {1464, 13, "Use 1464+28=1492 for MaxMTU"},
      {1471, 12, "Use 1471+28=1499 for MaxMTU"},
      // An ordinary 1500-byte MTU path: advised as such, not taken for a path
      // that ignores the flag.
      {1472, 13, "Use 1472+28=1500 for MaxMTU"},
      {1473, 12, kNoHonour},
      {1499, 12, kNoHonour},
      {1500, 1, kNoHonour},
      {9000, 1, kNoHonour},
  };
  for (const ConsistentCase& c : cases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit));
    path.SetRule(LimitedPath(c.limit, 3));
    FindMtu(window, path);

    const std::vector<Row>& rows = window.Rows(ResultList::PingLines);
    ASSERT_EQ(rows.size(), c.rows);
    // The last row is left out because its text is the advice. For a single row, as with limit
    // 1500, the loop does not run at all.
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
      const bool fits = std::stoul(rows[i][0]) <= c.limit;
      EXPECT_EQ(rows[i], (Row{rows[i][0], fits ? "Reply time: 3 ms" : kTooBig, "OK"})) << i;
    }
    // Nothing above 1500 is probed, so a limit of 9000 still closes on the row for 1500.
    EXPECT_EQ(rows.back(),
              (Row{std::to_string(std::min<std::size_t>(c.limit, 1500)), c.advice, "OK"}));
  }
}

// Where this host's own link carries more than 1500 bytes (a loopback, jumbo
// frames), a payload above 1472 passes with the flag honoured: the last row
// says what the search saw instead of blaming the server. A link of 1500 or
// less, or one that cannot be told, keeps the advice about the flag.
TEST_F(MtuSearchTest, AWideLinkOfThisHostIsNotTakenForAnIgnoredFlag) {
  struct Case {
    std::uint32_t link;
    std::size_t limit;
    std::string advice;
  };
  // The first two cases need both a wide link and a reply at 1500, the top of the search. With
  // limit 1480 the search finds a real bound, so it gives the usual advice even though 1508
  // exceeds 1500. A link of 0 stands for one that cannot be told.
  const std::vector<Case> cases = {
      {65536, 9000, "Path carries 1500+28=1528; larger is not tested"},
      {9000, 1500, "Path carries 1500+28=1528; larger is not tested"},
      {9000, 1480, "Use 1480+28=1508 for MaxMTU"},
      {9000, 1472, "Use 1472+28=1500 for MaxMTU"},
      {1500, 9000, kNoHonour},
      {0, 9000, kNoHonour},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("link " + std::to_string(c.link) + ", limit " + std::to_string(c.limit));
    path.SetInterfaceMtu(c.link);
    path.SetRule(LimitedPath(c.limit, 3));
    const MtuSearchEnd end = FindMtu(window, path);
    EXPECT_TRUE(end.converged);
    EXPECT_EQ(window.Rows(ResultList::PingLines).back()[1], c.advice);
  }
}

TEST_F(MtuSearchTest, ProbesTheSizesOfABinarySearch) {
  path.SetRule(LimitedPath(1464));
  FindMtu(window, path);
  // 1464 appears twice: it replies, 1465 is too big, and the midpoint of 1464 and 1465 rounds down
  // to 1464. That second reply is what closes the search, so dropping the repeat would change both
  // rows and probes.
  const std::vector<std::size_t> sizes = {1500, 782,  1141, 1320, 1410, 1455, 1477,
                                          1466, 1460, 1463, 1464, 1465, 1464};
  EXPECT_EQ(RowSizes(), sizes);
  EXPECT_EQ(path.ProbeSizes(), sizes);

  path.SetRule(LimitedPath(64));
  FindMtu(window, path);
  EXPECT_EQ(RowSizes(),
            (std::vector<std::size_t>{1500, 782, 423, 243, 153, 108, 86, 75, 69, 66, 65, 64}));
}

struct EndingCase {
  std::string name;
  PathRule rule;
  std::vector<Row> rows;
};

// A scripted rule gives its listed answers first, one per probe, then falls back to the rule after
// them. Only a reply or a too-big answer lets the search continue; the other statuses here end it
// on the row just probed, with Timeout or the status number as text.
TEST_F(MtuSearchTest, EndsOnTheFirstProbeThatFailsOrCannotGoOn) {
  const Outcome reply{IP_SUCCESS, 5};
  const Outcome too_big{IP_PACKET_TOO_BIG, 0};
  const std::vector<EndingCase> cases = {
      {"first probe times out", Always({IP_REQ_TIMED_OUT, 0}), {{"1500", "Timeout", "Error"}}},
      {"silent host behind a narrower link",
       Scripted({too_big}, Always({IP_REQ_TIMED_OUT, 0})),
       {{"1500", kTooBig, "OK"}, {"782", "Timeout", "Error"}}},
      {"host unreachable on a later probe",
       Scripted({too_big, reply}, Always({IP_DEST_HOST_UNREACHABLE, 0})),
       {{"1500", kTooBig, "OK"},
        {"782", "Reply time: 5 ms", "OK"},
        {"1141", "Result: 11003", "Error"}}},
      {"another status", Always({IP_TTL_EXPIRED_TRANSIT, 0}), {{"1500", "Result: 11013", "Error"}}},
      {"every size too big",
       Always(too_big),
       {{"1500", kTooBig, "OK"},
        {"782", kTooBig, "OK"},
        {"423", kTooBig, "OK"},
        {"243", kTooBig, "OK"},
        {"153", kTooBig, "OK"},
        {"108", kTooBig, "OK"},
        {"86", kTooBig, "OK"},
        {"75", kTooBig, "OK"},
        {"69", kTooBig, "OK"},
        {"66", kTooBig, "OK"},
        {"65", kTooBig, "OK"},
        {"64", "No size down to 64 passes with don't fragment set", "Error"}}},
      // The path narrows after 782 has passed: probing on would repeat 782.
      {"limit falls below a size that replied",
       Scripted({too_big, reply}, Always(too_big)),
       {{"1500", kTooBig, "OK"},
        {"782", "Reply time: 5 ms", "OK"},
        {"1141", kTooBig, "OK"},
        {"961", kTooBig, "OK"},
        {"871", kTooBig, "OK"},
        {"826", kTooBig, "OK"},
        {"804", kTooBig, "OK"},
        {"793", kTooBig, "OK"},
        {"787", kTooBig, "OK"},
        {"784", kTooBig, "OK"},
        {"783", kTooBig, "OK"},
        {"782", "No size down to 782 passes with don't fragment set", "Error"}}},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    path.SetRule(c.rule);
    FindMtu(window, path);
    EXPECT_EQ(window.Rows(ResultList::PingLines), c.rows);
  }
}

// The open error is shown in the same form as an echo status, on a row that was already appended,
// although no echo was sent.
TEST_F(MtuSearchTest, NoIcmpSocketEndsOnTheFirstRowWithTheOpenError) {
  path.RefuseToOpen(13);
  FindMtu(window, path);
  EXPECT_EQ(window.Rows(ResultList::PingLines),
            (std::vector<Row>{{"1500", "Result: 13", "Error"}}));
  EXPECT_TRUE(path.Probes().empty());
}

// Beside its texts, every row is told how its probe ended, and the search
// returns how it ended: what front ends explain rows and exit by.
TEST_F(MtuSearchTest, EveryRowCarriesItsProbesOutcomeAndTheSearchSaysHowItEnded) {
  const std::uint32_t server = inet_addr("198.18.2.2");
  const std::uint32_t rewriter = inet_addr("198.18.9.9");
  struct Case {
    const char* name;
    PathRule rule;
    bool converged;
    std::int32_t largest_size;
    std::int32_t last_status;
  };
  // The largest size stays 0 when no probe replied. In the last case the first probe at 1500 gets
  // its reply from another address, which still counts as a pass, so the search converges on one
  // row.
  const std::vector<Case> cases = {
      {"converges", LimitedPath(1372, 3), true, 1372, IP_SUCCESS},
      {"nothing passes", Always({IP_PACKET_TOO_BIG, 0}), false, 0, IP_PACKET_TOO_BIG},
      {"times out", Always({IP_REQ_TIMED_OUT, 0}), false, 0, IP_REQ_TIMED_OUT},
      {"refused before sending", Always({IP_BAD_DESTINATION, 0, false}), false, 0,
       IP_BAD_DESTINATION},
      {"replies from elsewhere", Always({IP_SUCCESS, 4, true, rewriter}), true, 1500, IP_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    path.SetRule(c.rule);
    const MtuSearchEnd end = FindMtu(window, path);
    EXPECT_EQ(end.converged, c.converged);
    EXPECT_EQ(end.largest_size, c.largest_size);
    EXPECT_EQ(end.last.status, c.last_status);

    const auto& rows = window.Rows(ResultList::PingLines);
    const auto& outcomes = window.Outcomes(ResultList::PingLines);
    ASSERT_EQ(outcomes.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE(rows[i][1]);
      ASSERT_TRUE(outcomes[i].has_value());
      const ProbeOutcome& probe = *outcomes[i];
      // The closing row of a converged search shows advice instead of a reply time, so texts
      // starting with Use or Server also stand for a successful probe.
      const bool reply = rows[i][1].starts_with("Reply time") || rows[i][1].starts_with("Use") ||
                         rows[i][1].starts_with("Server");
      EXPECT_EQ(probe.status == IP_SUCCESS, reply);
      EXPECT_EQ(probe.sent, c.last_status != IP_BAD_DESTINATION);
      // The destination remains the address that was probed even when another host replied; only
      // the replier differs.
      EXPECT_EQ(probe.destination, IpAddress::V4(server));
      if (reply) {
        EXPECT_EQ(
            probe.replier,
            IpAddress::V4(c.name == std::string("replies from elsewhere") ? rewriter : server));
      } else {
        EXPECT_FALSE(probe.replier.has_value());
      }
    }
    EXPECT_EQ(outcomes.back()->status, end.last.status);
  }
}

TEST_F(MtuSearchTest, WithoutAnIcmpSocketTheOutcomeHoldsTheOpenErrorAndNothingSent) {
  path.RefuseToOpen(13);
  const MtuSearchEnd end = FindMtu(window, path);
  EXPECT_FALSE(end.converged);
  EXPECT_EQ(end.last.status, 13);
  EXPECT_FALSE(end.last.sent);
  ASSERT_EQ(window.Outcomes(ResultList::PingLines).size(), 1u);
  EXPECT_EQ(window.Outcomes(ResultList::PingLines)[0]->status, 13);
}

// Every sequence of replies and too-big answers, whatever the path does from
// one probe to the next, ends within 13 probes on a closing row.
TEST_F(MtuSearchTest, EndsForEveryPatternOfAnswers) {
  constexpr unsigned kMaxProbes = 13;
  // Bit i of the pattern is the answer to probe i: 1 for too big, 0 for a reply. Pattern 0 ends
  // after the single probe of 1500; pattern 1 refuses 1500, then passes every size up to 1499 and
  // ends after 12 probes.
  for (unsigned pattern = 0; pattern < (1u << kMaxProbes); ++pattern) {
    // The counter is shared because the lambda captures by value and cannot change its own
    // captures; each pattern gets a new one, starting at 0.
    auto index = std::make_shared<unsigned>(0);
    path.SetRule([=](std::size_t, bool) {
      const unsigned i = (*index)++;
      // A fourteenth probe throws, so a search that would never end fails the test instead of
      // hanging it.
      if (i >= kMaxProbes)
        throw std::runtime_error("search did not end");
      return (pattern >> i & 1u) ? Outcome{IP_PACKET_TOO_BIG, 0} : Outcome{IP_SUCCESS, 1};
    });
    ASSERT_NO_THROW(FindMtu(window, path)) << "pattern " << pattern;
    const Row& last = window.Rows(ResultList::PingLines).back();
    const bool stuck = last[1].starts_with("No size down to ");
    const bool converged = last[1] == kNoHonour || last[1].starts_with("Use ");
    ASSERT_TRUE(stuck || converged) << "pattern " << pattern << ": " << last[1];
    ASSERT_EQ(last[2], stuck ? "Error" : "OK");
  }
}

TEST_F(MtuSearchTest, AppendsEachRowBeforeItsProbeAndProcessesEventsOnceFirst) {
  path.LogTo(&window.log);
  path.SetRule(LimitedPath(1000, 4));
  FindMtu(window, path);

  // The two opening entries are followed by five for each of the first two rows. Clearing comes
  // before event processing, and the host is read after the row is appended but before its probe.
  const std::vector<std::string> start(window.log.begin(), window.log.begin() + 12);
  EXPECT_EQ(start, (std::vector<std::string>{"remove PingLines", "events", "row PingLines 1500",
                                             "host", "probe 1500", "cell " + std::string(kTooBig),
                                             "cell OK", "row PingLines 782", "host", "probe 782",
                                             "cell Reply time: 4 ms", "cell OK"}));
  EXPECT_EQ(window.events_processed, 1);
}

TEST_F(MtuSearchTest, ReadsTheHostAnewForEveryProbeAndSetsDontFragment) {
  path.SetRule(LimitedPath(1464));
  // The user edits the host while a probe is under way.
  path.DuringEcho([&](std::size_t n) {
    window.SetHostText(HostBox::IpAddr, "198.18.2." + std::to_string(n + 10));
  });
  FindMtu(window, path);

  ASSERT_EQ(path.Probes().size(), 13u);
  EXPECT_EQ(path.Probes()[0].destination, 0x020212C6u);  // 198.18.2.2
  for (std::size_t n = 1; n < path.Probes().size(); ++n) {
    const SentProbe& probe = path.Probes()[n];
    EXPECT_EQ(probe.destination >> 24, n + 9) << n;
  }
  for (const SentProbe& probe : path.Probes()) {
    EXPECT_EQ(probe.flags, IP_FLAG_DF);
    EXPECT_EQ(probe.ttl, 64);
  }
}

TEST_F(MtuSearchTest, ASecondSearchStartsOverOnAnEmptyList) {
  path.SetRule(LimitedPath(64));
  FindMtu(window, path);
  path.SetRule(LimitedPath(1464));
  FindMtu(window, path);
  // The first search leaves 12 rows, so a list that was not cleared would hold 25 here.
  EXPECT_EQ(window.Rows(ResultList::PingLines).size(), 13u);
  EXPECT_EQ(window.Rows(ResultList::PingLines).front()[0], "1500");
  EXPECT_EQ(window.Rows(ResultList::PingLines).back()[1], "Use 1464+28=1492 for MaxMTU");
}

// A click queued before the search runs a whole search inside the one event
// processing; the outer search then appends its rows after the nested ones.
TEST_F(MtuSearchTest, ANestedSearchRunsFirstAndTheOuterOneAppendsAfterIt) {
  path.SetRule(LimitedPath(1464));
  window.SetHostText(HostBox::IpAddr, "198.18.2.2");
  // The outer search clears the list before it processes events, so the nested rows survive. The
  // host is changed again after the nested search, which lets the last octet tell the two apart: 3
  // for the nested probes, 4 for the outer ones.
  window.Queue([&] {
    window.SetHostText(HostBox::IpAddr, "198.18.2.3");
    FindMtu(window, path);
    window.SetHostText(HostBox::IpAddr, "198.18.2.4");
  });
  FindMtu(window, path);

  const std::vector<Row>& rows = window.Rows(ResultList::PingLines);
  ASSERT_EQ(rows.size(), 26u);
  // Both halves match because the path's rule ignores the address, so each search of limit 1464
  // gives the same 13 rows.
  EXPECT_EQ(std::vector<Row>(rows.begin(), rows.begin() + 13),
            std::vector<Row>(rows.begin() + 13, rows.end()));
  EXPECT_EQ(path.Probes()[0].destination >> 24, 3u);
  EXPECT_EQ(path.Probes()[13].destination >> 24, 4u);
  EXPECT_EQ(window.events_processed, 2);
}

}  // namespace
}  // namespace quarnel::testing
