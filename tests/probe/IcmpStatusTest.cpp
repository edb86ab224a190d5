// The status numbers that each outcome of an echo is reported as.
#include "probe/packet/IcmpStatus.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "rules/IcmpStatusCodes.h"

namespace quarnel {
namespace {

// Feeds ICMP type and code pairs, then errno values, to the two mapping functions and compares the
// status numbers that come out. Both are called directly, so no socket is needed. Codes 5, 10, 13
// and 255 of type 3 show the fallback to host unreachable.
TEST(StatusOfIcmpError, MapsEveryErrorTypeAndCode) {
  struct Case {
    std::uint8_t type, code;
    std::int32_t status;
  };
  const Case cases[] = {
      {3, 0, IP_DEST_NET_UNREACHABLE},    {3, 1, IP_DEST_HOST_UNREACHABLE},
      {3, 2, IP_DEST_PROT_UNREACHABLE},   {3, 3, IP_DEST_PORT_UNREACHABLE},
      {3, 4, IP_PACKET_TOO_BIG},          {3, 5, IP_DEST_HOST_UNREACHABLE},
      {3, 10, IP_DEST_HOST_UNREACHABLE},  {3, 13, IP_DEST_HOST_UNREACHABLE},
      {3, 255, IP_DEST_HOST_UNREACHABLE}, {11, 0, IP_TTL_EXPIRED_TRANSIT},
      {11, 1, IP_TTL_EXPIRED_TRANSIT},    {12, 0, IP_PARAM_PROBLEM},
      {12, 2, IP_PARAM_PROBLEM},          {13, 0, IP_GENERAL_FAILURE},
  };
  for (const Case& c : cases) {
    // An 8-bit integer would be streamed as a character, hence the widening to int.
    SCOPED_TRACE(testing::Message() << int{c.type} << "/" << int{c.code});
    EXPECT_EQ(StatusOfIcmpError(c.type, c.code), c.status);
  }
}

// An empty result differs from IP_GENERAL_FAILURE, which type 13 gets above: it means there is no
// status to end the echo with.
TEST(StatusOfIcmpError, RedirectAndSourceQuenchDoNotEndTheEcho) {
  EXPECT_EQ(StatusOfIcmpError(5, 1), std::nullopt);
  EXPECT_EQ(StatusOfIcmpError(4, 0), std::nullopt);
}

TEST(StatusOfErrno, MapsTheLocalFailures) {
  struct Case {
    int error;
    std::int32_t status;
  };
  // EACCES and EPERM part ways here: only the first blames the destination.
  const Case cases[] = {
      {EMSGSIZE, IP_PACKET_TOO_BIG},
      {ENETUNREACH, IP_DEST_NET_UNREACHABLE},
      {EHOSTUNREACH, IP_DEST_HOST_UNREACHABLE},
      {EACCES, IP_BAD_DESTINATION},
      {EPERM, IP_GENERAL_FAILURE},
      {ENOBUFS, IP_GENERAL_FAILURE},
      {0, IP_GENERAL_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(StatusOfErrno(c.error), c.status);
  }
}

}  // namespace
}  // namespace quarnel
