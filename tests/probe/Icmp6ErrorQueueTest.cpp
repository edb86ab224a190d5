// The control data of an ICMPv6 socket's messages and error-queue entries:
// every message read in any order, and malformed data never read past its
// end. (What an entry says about an echo: ReadErrorQueueReport.)
#include "probe/receive/Icmp6ErrorQueue.h"

#include <gtest/gtest.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "ControlBytes.h"
#include "Packet6Bytes.h"
#include "probe/library/IcmpApi.h"

namespace quarnel {
namespace {

using namespace test;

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
