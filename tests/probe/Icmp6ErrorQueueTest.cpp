// Entries of an ICMPv6 socket's error queue: which of them end our echo, with
// what status, MTU and reporting node; and that malformed control data is
// never read past its end.
#include "probe/Icmp6ErrorQueue.h"

#include <gtest/gtest.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "ControlBytes.h"
#include "Packet6Bytes.h"
#include "probe/IcmpApi.h"

namespace quarnel {
namespace {

using namespace test;

const Bytes kCookie{std::byte{0xC0}, std::byte{0x0C}, std::byte{0x1E}, std::byte{0x55}};
const SentEcho6 kSent{V6("2001:2:0:2::2"), 0x1234, 7, kCookie};
const Bytes kOurs = BuildEcho6Request(0x1234, 7, Concat(kCookie, Bytes(16)));

// An IPV6_RECVERR message as the kernel writes it: the record, then the
// offender with the family it gives (AF_UNSPEC for a local error).
Bytes ErrorEntry(std::uint8_t origin, std::uint32_t error_number, std::uint8_t type = 0,
                 std::uint8_t code = 0, std::uint32_t info = 0,
                 const char* offender = "2001:2:0:1::1", std::uint32_t scope = 0) {
  struct {
    sock_extended_err error;
    sockaddr_in6 offender;
  } entry{};
  entry.error.ee_errno = error_number;
  entry.error.ee_origin = origin;
  entry.error.ee_type = type;
  entry.error.ee_code = code;
  entry.error.ee_info = info;
  if (offender != nullptr) {
    entry.offender.sin6_family = AF_INET6;
    inet_pton(AF_INET6, offender, &entry.offender.sin6_addr);
    entry.offender.sin6_scope_id = scope;
  }
  Bytes bytes;
  AppendControlMessage(bytes, SOL_IPV6, IPV6_RECVERR, &entry, sizeof entry, sizeof entry);
  return bytes;
}

Bytes IntMessage(int level, int type, int value) {
  Bytes bytes;
  AppendControlMessage(bytes, level, type, &value, sizeof value, sizeof value);
  return bytes;
}

TEST(ParseErrorQueue6Entry, ReportsQuotingOurRequestCarryStatusMtuAndReporter) {
  const struct {
    std::uint8_t type, code;
    std::uint32_t info;
    std::int32_t status;
    std::uint32_t mtu;
  } cases[] = {
      {2, 0, 1400, IP_PACKET_TOO_BIG, 1400},  {3, 0, 0, IP_TTL_EXPIRED_TRANSIT, 0},
      {1, 0, 0, IP_DEST_NET_UNREACHABLE, 0},  {1, 3, 0, IP_DEST_HOST_UNREACHABLE, 0},
      {1, 1, 0, IP_DEST_HOST_UNREACHABLE, 0}, {1, 4, 0, IP_DEST_PORT_UNREACHABLE, 0},
      {4, 0, 40, IP_PARAM_PROBLEM, 0},  // a pointer is no MTU
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.type} << "/" << int{c.code});
    const Bytes control =
        Concat(IntMessage(SOL_IPV6, IPV6_HOPLIMIT, 63),
               ErrorEntry(SO_EE_ORIGIN_ICMP6, EHOSTUNREACH, c.type, c.code, c.info, "fe80::1", 3));
    const ErrorQueue6Verdict verdict = ParseErrorQueue6Entry(control, kOurs, kSent);
    ASSERT_TRUE(verdict.ours);
    EXPECT_EQ(verdict.status, c.status);
    EXPECT_EQ(verdict.origin, SO_EE_ORIGIN_ICMP6);
    EXPECT_EQ(verdict.type, c.type);
    EXPECT_EQ(verdict.code, c.code);
    EXPECT_EQ(verdict.info, c.mtu);
    ASSERT_TRUE(verdict.offender);
    EXPECT_EQ(verdict.offender->ToString(), ParseIpAddress("fe80::1%3")->ToString());
    EXPECT_EQ(verdict.offender->scope_id, 3u);
  }
}

TEST(ParseErrorQueue6Entry, LocalErrorsQuoteNothingAndNameNoReporter) {
  const struct {
    std::uint32_t error;
    std::int32_t status;
    std::uint32_t info;
  } cases[] = {
      {EMSGSIZE, IP_PACKET_TOO_BIG, 1400},  // info: the MTU that was exceeded
      {ENETUNREACH, IP_DEST_NET_UNREACHABLE, 0},
      {EHOSTUNREACH, IP_DEST_HOST_UNREACHABLE, 0},
      {ENOBUFS, IP_GENERAL_FAILURE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const Bytes control = ErrorEntry(SO_EE_ORIGIN_LOCAL, c.error, 0, 0, 1400, nullptr);
    const ErrorQueue6Verdict verdict = ParseErrorQueue6Entry(control, {}, kSent);
    ASSERT_TRUE(verdict.ours);
    EXPECT_EQ(verdict.status, c.status);
    EXPECT_EQ(verdict.origin, SO_EE_ORIGIN_LOCAL);
    EXPECT_EQ(verdict.info, c.info);
    EXPECT_FALSE(verdict.offender);
  }
}

TEST(ParseErrorQueue6Entry, EntriesNotAboutOurRequestAreLeftAlone) {
  const Bytes unreachable = ErrorEntry(SO_EE_ORIGIN_ICMP6, EHOSTUNREACH, 1, 3);
  const struct {
    const char* what;
    Bytes control;
    Bytes quoted;
  } cases[] = {
      {"someone else's request", unreachable, BuildEcho6Request(0x4321, 7, kCookie)},
      {"an earlier request of ours", unreachable, BuildEcho6Request(0x1234, 6, kCookie)},
      {"another process's cookie", unreachable, BuildEcho6Request(0x1234, 7, Bytes(4))},
      {"quote cut inside the header", unreachable, Head(kOurs, 7)},
      {"an IPv4 report on the queue", ErrorEntry(SO_EE_ORIGIN_ICMP, EHOSTUNREACH, 3, 1), kOurs},
      {"an ICMPv6 type that is no error we know", ErrorEntry(SO_EE_ORIGIN_ICMP6, EPROTO, 137, 0),
       kOurs},
      {"a transmit timestamp", ErrorEntry(SO_EE_ORIGIN_TIMESTAMPING, ENOMSG), kOurs},
      {"the record at the IPv4 level",
       [] {
         sock_extended_err error{};
         error.ee_origin = SO_EE_ORIGIN_ICMP6;
         error.ee_type = 2;
         Bytes bytes;
         AppendControlMessage(bytes, SOL_IP, IP_RECVERR, &error, sizeof error, sizeof error);
         return bytes;
       }(),
       kOurs},
      {"no extended error at all", IntMessage(SOL_IPV6, IPV6_HOPLIMIT, 64), kOurs},
      {"empty control", {}, kOurs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ErrorQueue6Verdict verdict = ParseErrorQueue6Entry(c.control, c.quoted, kSent);
    EXPECT_FALSE(verdict.ours);
    EXPECT_EQ(verdict.status, 0);
  }
}

TEST(ParseControl6Messages, ReadsHopLimitTrafficClassAndErrorInAnyOrder) {
  const Bytes control = Concat(IntMessage(SOL_IPV6, IPV6_TCLASS, 0x10),
                               Concat(ErrorEntry(SO_EE_ORIGIN_ICMP6, EMSGSIZE, 2, 0, 1400),
                                      IntMessage(SOL_IPV6, IPV6_HOPLIMIT, 63)));
  const Control6Info info = ParseControl6Messages(control);
  EXPECT_EQ(info.traffic_class, 0x10);
  EXPECT_EQ(info.hop_limit, 63);
  ASSERT_TRUE(info.error);
  EXPECT_EQ(info.error->info, 1400u);
  EXPECT_EQ(info.error->offender, ParseIpAddress("2001:2:0:1::1"));

  // Values no byte holds, and messages too short for an int, are not taken.
  const Bytes odd =
      Concat(IntMessage(SOL_IPV6, IPV6_HOPLIMIT, 256), IntMessage(SOL_IPV6, IPV6_TCLASS, -1));
  EXPECT_FALSE(ParseControl6Messages(odd).hop_limit);
  EXPECT_FALSE(ParseControl6Messages(odd).traffic_class);
  Bytes short_hop_limit;
  const std::uint8_t one = 1;
  AppendControlMessage(short_hop_limit, SOL_IPV6, IPV6_HOPLIMIT, &one, 1, 1);
  EXPECT_FALSE(ParseControl6Messages(short_hop_limit).hop_limit);
}

TEST(ParseControl6Messages, NeverReadsPastTheBuffer) {
  const Bytes whole = ErrorEntry(SO_EE_ORIGIN_ICMP6, EMSGSIZE, 2, 0, 1400);
  const std::size_t record = CMSG_LEN(sizeof(sock_extended_err));
  // Cut inside the cmsghdr, inside the record, and inside the offender; a
  // header that claims more than is there is not read at all.
  for (const std::size_t keep : {std::size_t{10}, record - 1, record + 4}) {
    SCOPED_TRACE(keep);
    const Bytes exact = Head(whole, keep);
    const Control6Info info = ParseControl6Messages(exact);
    EXPECT_FALSE(info.error);
  }
  // The kernel never gives a record without its offender, but a control
  // message that holds just the record is still read, without one.
  Bytes record_only = whole;
  const std::size_t length = record;
  std::memcpy(record_only.data(), &length, sizeof length);
  const Bytes exact = Head(record_only, record);
  const Control6Info info = ParseControl6Messages(exact);
  ASSERT_TRUE(info.error);
  EXPECT_FALSE(info.error->offender);
}

}  // namespace
}  // namespace quarnel
