// The search over paths whose router reports its next-hop MTU: the rows are
// those of the same path without the reports, and sizes that a report
// already rules out are not sent.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeWindow.h"
#include "ModelPath.h"
#include "measure/MtuSearch.h"
#include "probe/library/EchoProbes.h"

namespace quarnel::testing {
namespace {

const IpAddress kRouter = IpAddress::V4(inet_addr("198.18.1.1"));

std::vector<Row> SearchRows(ModelPath& path) {
  FakeWindow window;
  FindMtu(window, path);
  return window.Rows(ResultList::PingLines);
}

TEST(MtuSearchReports, SameRowsAsWithoutReportsAndNoSizeSentThatAReportRulesOut) {
  // Link MTUs, and the echoes that reach the wire: the first too-big probe
  // draws the report, every later size above it is answered from it.
  struct Case {
    std::uint32_t mtu;
    std::vector<std::size_t> sent;
  };
  const std::vector<Case> cases = {
      {1400, {1500, 782, 1141, 1320, 1365, 1370, 1371, 1372}},
      {1492, {1500, 782, 1141, 1320, 1410, 1455, 1460, 1463, 1464, 1464}},
      {576, {1500, 423, 512, 534, 545, 548, 548}},
      {93, {1500, 65}},
      {92, {1500, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("mtu " + std::to_string(c.mtu));
    ModelPath plain{LimitedPath(c.mtu - 28, 1)};
    ModelPath reporting{NarrowingPath(c.mtu, kRouter)};
    const std::vector<Row> expected = SearchRows(plain);
    FakeWindow window;
    FindMtu(window, reporting);
    EXPECT_EQ(window.Rows(ResultList::PingLines), expected);
    EXPECT_EQ(reporting.ProbeSizes(), c.sent);

    // Every row that was not sent says so, and from whose report.
    const auto& outcomes = window.Outcomes(ResultList::PingLines);
    std::size_t unsent = 0;
    for (const auto& outcome : outcomes) {
      ASSERT_TRUE(outcome.has_value());
      if (!outcome->from_earlier_report)
        continue;
      ++unsent;
      EXPECT_FALSE(outcome->sent);
      EXPECT_EQ(outcome->status, IP_PACKET_TOO_BIG);
      EXPECT_EQ(outcome->reporter, kRouter);
      EXPECT_EQ(outcome->next_hop_mtu, c.mtu);
    }
    EXPECT_EQ(unsent + c.sent.size(), outcomes.size());
  }
}

TEST(MtuSearchReports, ReportsThatSayNothingOfTheSizeThatPassesAreIgnored) {
  struct Case {
    const char* what;
    std::uint32_t reported_mtu;
  };
  // An old router's MTU 0, an MTU at or above the datagram that drew it, and
  // MTUs below the least that an IPv4 link carries (68).
  for (const Case& c :
       {Case{"mtu 0", 0}, Case{"mtu of the datagram", 1528}, Case{"mtu above the datagram", 9000},
        Case{"mtu 40", 40}, Case{"mtu 67", 67}}) {
    SCOPED_TRACE(c.what);
    ModelPath plain{LimitedPath(1372, 1)};
    ModelPath reporting{[&](std::size_t size, bool dont_fragment) {
      Outcome outcome = LimitedPath(1372, 1)(size, dont_fragment);
      if (outcome.status == IP_PACKET_TOO_BIG) {
        outcome.reporter = kRouter;
        outcome.next_hop_mtu = c.reported_mtu;
      }
      return outcome;
    }};
    EXPECT_EQ(SearchRows(reporting), SearchRows(plain));
    EXPECT_EQ(reporting.ProbeSizes(), plain.ProbeSizes());
  }
}

TEST(MtuSearchReports, NothingOutlivesTheSearchAndAReportHoldsForItsDestinationOnly) {
  ModelPath path{NarrowingPath(1400, kRouter)};
  SearchRows(path);
  const std::size_t first = path.ProbeSizes().size();
  path.ForgetProbes();
  // A second search probes 1500 anew: the first one's report is gone.
  SearchRows(path);
  EXPECT_EQ(path.ProbeSizes().size(), first);
  EXPECT_EQ(path.ProbeSizes().front(), 1500u);

  // The host text changes after the first probe: the report was about the
  // first destination, so the next too-big size is sent to the new one.
  path.ForgetProbes();
  FakeWindow window;
  path.DuringEcho([&](std::size_t n) {
    if (n == 0)
      window.SetHostText(HostBox::IpAddr, "198.18.2.3");
  });
  FindMtu(window, path);
  const std::vector<std::size_t> sizes = path.ProbeSizes();
  ASSERT_GE(sizes.size(), 5u);
  EXPECT_EQ(sizes[4], 1410u);
}

// Over IPv6 the same search, with 48 bytes of header in the advice and 1452
// as the largest payload that an ordinary path passes with the flag honoured.
TEST(MtuSearchOverIpv6, AdvisesWithFortyEightHeaderBytes) {
  struct Case {
    std::size_t limit;
    std::string advice;
  };
  const std::vector<Case> cases = {
      {1352, "Use 1352+48=1400 for MaxMTU"},
      {1452, "Use 1452+48=1500 for MaxMTU"},
      {1453, "Server doesn't honour don't fragment bit. Use 576"},
      {1500, "Server doesn't honour don't fragment bit. Use 576"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    ModelPath path{LimitedPath(c.limit, 2)};
    FakeWindow window;
    window.SetHostText(HostBox::IpAddr, "2001:2:0:2::2");
    const MtuSearchEnd end = FindMtu(window, path);
    EXPECT_TRUE(end.converged);
    EXPECT_EQ(window.Rows(ResultList::PingLines).back()[1], c.advice);
    EXPECT_TRUE(end.last.destination.IsV6());
    ASSERT_FALSE(path.Probes().empty());
    EXPECT_EQ(path.Probes().front().address.ToString(), "2001:2:0:2::2");
  }
}

IpAddress Router6() {
  IpAddress router;
  router.family = AddressFamily::kIPv6;
  router.bytes = {0x20, 0x01, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
  return router;
}

std::vector<Row> SearchRows6(ModelPath& path) {
  FakeWindow window;
  window.SetHostText(HostBox::IpAddr, "2001:2:0:2::2");
  FindMtu(window, path);
  return window.Rows(ResultList::PingLines);
}

TEST(MtuSearchOverIpv6, PacketTooBigReportsSpareTheWireAsOverIpv4) {
  ModelPath plain{LimitedPath(1352, 1)};
  ModelPath reporting{NarrowingPath(1400, Router6(), 48)};
  const std::vector<Row> rows = SearchRows6(reporting);
  EXPECT_EQ(rows, SearchRows6(plain));
  EXPECT_EQ(rows.back()[1], "Use 1352+48=1400 for MaxMTU");
  EXPECT_EQ(reporting.ProbeSizes(),
            (std::vector<std::size_t>{1500, 782, 1141, 1320, 1342, 1347, 1350, 1351, 1352}));
}

TEST(MtuSearchOverIpv6, AReportBelowTheLeastThatIpv6CarriesIsIgnored) {
  for (const std::uint32_t mtu : {229u, 1000u, 1279u}) {
    SCOPED_TRACE(mtu);
    ModelPath plain{LimitedPath(1352, 1)};
    ModelPath reporting{[mtu](std::size_t size, bool dont_fragment) {
      Outcome outcome = LimitedPath(1352, 1)(size, dont_fragment);
      if (outcome.status == IP_PACKET_TOO_BIG) {
        outcome.reporter = Router6();
        outcome.next_hop_mtu = mtu;
      }
      return outcome;
    }};
    const std::vector<Row> rows = SearchRows6(reporting);
    EXPECT_EQ(rows, SearchRows6(plain));
    EXPECT_EQ(rows.back()[1], "Use 1352+48=1400 for MaxMTU");
  }
}

}  // namespace
}  // namespace quarnel::testing
