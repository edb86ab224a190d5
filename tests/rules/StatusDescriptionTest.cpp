/*
 * Checks the sentences that status numbers are turned into, by searching them for fragments rather
 * than comparing them whole, except for unknown numbers. DescribeStatus is the general wording;
 * DescribeBenchmarkStatus may differ from it for a packet that is too big, and must agree with it
 * on the other statuses tried.
 */
#include "rules/StatusDescription.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "rules/IcmpStatusCodes.h"

namespace quarnel {
namespace {

TEST(DescribeStatusTest, EveryKnownStatusHasItsOwnSentence) {
  // These lie outside the consecutive range that the loop below adds. A number listed twice would
  // fail the test, because its sentence would already be in the set.
  std::vector<std::int32_t> statuses = {IP_SUCCESS, IP_GENERAL_FAILURE, -1, 13};
  for (std::int32_t status = IP_BUF_TOO_SMALL; status <= IP_BAD_DESTINATION; ++status) {
    statuses.push_back(status);
  }
  std::set<std::string> seen;
  for (std::int32_t status : statuses) {
    const std::string text = DescribeStatus(status);
    SCOPED_TRACE(status);
    EXPECT_TRUE(seen.insert(text).second) << "shared with another status: " << text;
    EXPECT_EQ(text.back(), '.');
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find("Unknown"), std::string::npos);
  }
}

// The hint has to reach the user both when the probe only says -1 and when
// the open's own errno is at hand.
TEST(DescribeStatusTest, AFailedSocketOpenSaysHowToAllowIt) {
  // -1 carries no errno, while the others are Linux's EPERM, EACCES and EMFILE; all must give the
  // same advice.
  for (std::int32_t status : {-1, 1, 13, 24}) {
    const std::string text = DescribeStatus(status);
    SCOPED_TRACE(text);
    EXPECT_NE(text.find("ICMP socket could not"), std::string::npos);
    EXPECT_NE(text.find("ping_group_range"), std::string::npos);
    EXPECT_NE(text.find("cap_net_raw"), std::string::npos);
    EXPECT_NE(text.find("root"), std::string::npos);
  }
  EXPECT_NE(DescribeStatus(13).find("error 13"), std::string::npos);
}

TEST(DescribeStatusTest, TheBenchmarksTooBigIsASizeAndNotTheFlag) {
  EXPECT_NE(DescribeStatus(IP_PACKET_TOO_BIG).find("don't-fragment"), std::string::npos);
  const std::string bench = DescribeBenchmarkStatus(IP_PACKET_TOO_BIG);
  EXPECT_EQ(bench.find("fragment"), std::string::npos) << bench;
  // The largest IPv4 echo payload: 65535 bytes of datagram less 20 of IP header and 8 of ICMP
  // header.
  EXPECT_NE(bench.find("65507"), std::string::npos) << bench;
  for (std::int32_t other : {IP_SUCCESS, IP_REQ_TIMED_OUT, IP_BAD_DESTINATION, -1, 13})
    EXPECT_EQ(DescribeBenchmarkStatus(other), DescribeStatus(other));
}

// A size limit is the echo's own family's, never the other's.
TEST(DescribeStatusTest, SizeLimitsAreThoseOfTheEchosFamily) {
  struct Case {
    bool over_ipv6;
    const char* says;
    const char* never;
  };
  // IPv6 allows 20 bytes more because its 16-bit length leaves out the IP header: 65535 - 8 =
  // 65527.
  for (const Case& c : {Case{false, "one IPv4 echo can carry (65507 bytes", "IPv6"},
                        Case{true, "one IPv6 echo can carry (65527 bytes", "IPv4"}}) {
    const std::string bench = DescribeBenchmarkStatus(IP_PACKET_TOO_BIG, {}, c.over_ipv6);
    EXPECT_NE(bench.find(c.says), std::string::npos) << bench;
    EXPECT_EQ(bench.find(c.never), std::string::npos) << bench;
    const std::string search = DescribeStatus(IP_PACKET_TOO_BIG, {}, c.over_ipv6);
    EXPECT_EQ(search.find(c.never), std::string::npos) << search;
  }
}

TEST(DescribeStatusTest, NamesAnUnknownNumber) {
  EXPECT_EQ(DescribeStatus(12345), "Unknown status 12345.");
  EXPECT_EQ(DescribeStatus(-7), "Unknown status -7.");
  // The base itself is no status, so it is described like any stray number.
  EXPECT_EQ(DescribeStatus(IP_STATUS_BASE), "Unknown status 11000.");
}

}  // namespace
}  // namespace quarnel
