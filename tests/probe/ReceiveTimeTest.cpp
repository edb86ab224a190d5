// The kernel's receive stamp in a message's control data, and the round trip
// made from it: a stamp that is cut short or holds no time is not taken, and
// a stamp that a stepped wall clock made wrong yields to the steady clock.
#include <gtest/gtest.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>

#include "ControlBytes.h"
#include "PacketBytes.h"
#include "probe/engine/RoundTrip.h"
#include "probe/receive/ErrorQueueReport.h"
#include "probe/receive/Icmp6ErrorQueue.h"
#include "probe/receive/IcmpErrorQueue.h"

namespace quarnel {
namespace {

using namespace test;
using namespace std::chrono_literals;

// Builds control data by hand and feeds it to the IPv4 and IPv6 parsers and to the error queue
// reader, then tests the round trip made from such a stamp. A stamp is wall time as nanoseconds
// since the epoch, and an empty optional stands for one that cannot be used. RoundTrip then needs
// the moment of sending on both clocks, wall and steady, to choose between the stamp and the time
// of reading.
Bytes StampBytes(timespec stamp, std::size_t size = sizeof(timespec)) {
  Bytes bytes;
  AppendControlMessage(bytes, SOL_SOCKET, SCM_TIMESTAMPNS, &stamp, sizeof stamp, size);
  return bytes;
}

TEST(ReceiveStamp, IsReadInBothFamiliesWhenWholeAndATime) {
  struct Case {
    const char* name;
    timespec stamp;
    std::size_t size;
    std::optional<std::chrono::nanoseconds> expected;
  };
  // The nanoseconds must lie between 0 and 999,999,999, so exactly 1,000,000,000 is the first
  // value too large. The largest time_t is a valid number of seconds but overflows once it is
  // multiplied into 64-bit nanoseconds.
  const Case cases[] = {
      {"a time", {1'800'000'000, 123'456'789}, sizeof(timespec), 1'800'000'000s + 123'456'789ns},
      {"cut short", {1'800'000'000, 5}, sizeof(timespec) - 1, std::nullopt},
      {"no data", {1'800'000'000, 5}, 0, std::nullopt},
      {"zero: nothing stamped", {0, 0}, sizeof(timespec), std::nullopt},
      {"nanoseconds of a whole second",
       {1'800'000'000, 1'000'000'000},
       sizeof(timespec),
       std::nullopt},
      {"negative nanoseconds", {1'800'000'000, -1}, sizeof(timespec), std::nullopt},
      {"before the epoch", {-5, 0}, sizeof(timespec), std::nullopt},
      {"past the count's range",
       {std::numeric_limits<time_t>::max(), 0},
       sizeof(timespec),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes control = StampBytes(c.stamp, c.size);
    // The stamp belongs to the socket level and not to IP, so the same bytes must give both
    // parsers the same result.
    EXPECT_EQ(ParseControlMessages(control).received_at, c.expected);
    EXPECT_EQ(ParseControl6Messages(control).received_at, c.expected);
  }
}

TEST(ReceiveStamp, IsReadBesideTheOtherMessagesAndNotFromAnotherLevel) {
  Bytes control;
  const int ttl = 63;
  AppendControlMessage(control, SOL_IP, IP_TTL, &ttl, sizeof ttl, sizeof ttl);
  const Bytes stamp = StampBytes({1'800'000'000, 7});
  // The stamp comes second, so the parser has to step over the TTL message to reach it.
  control.insert(control.end(), stamp.begin(), stamp.end());
  const ControlInfo info = ParseControlMessages(control);
  EXPECT_EQ(info.ttl, 63);
  EXPECT_EQ(info.received_at, 1'800'000'000s + 7ns);

  // The same type number under IP's level is something else.
  Bytes foreign;
  const timespec value{1'800'000'000, 7};
  AppendControlMessage(foreign, SOL_IP, SCM_TIMESTAMPNS, &value, sizeof value, sizeof value);
  EXPECT_EQ(ParseControlMessages(foreign).received_at, std::nullopt);

  // A stamp whose length runs past the buffer is not read.
  Bytes cut = StampBytes(value);
  // Only the tail of the buffer goes; the message header still states the old length. Nine bytes
  // are more than padding to a multiple of eight can take up, so the cut reaches the stamp itself.
  cut.resize(cut.size() - 9);
  EXPECT_EQ(ParseControlMessages(cut).received_at, std::nullopt);
  EXPECT_EQ(ParseControl6Messages(cut).received_at, std::nullopt);
}

TEST(ReceiveStamp, AnErrorQueueReportCarriesWhenTheErrorCameIn) {
  Bytes control = StampBytes({1'800'000'000, 42});
  // The offender's address directly follows the error, which is where SO_EE_OFFENDER looks for it.
  struct {
    sock_extended_err error;
    sockaddr_in offender;
  } entry{};
  entry.error.ee_errno = EHOSTUNREACH;
  entry.error.ee_origin = SO_EE_ORIGIN_ICMP;
  entry.error.ee_type = 11;
  entry.offender.sin_family = AF_INET;
  AppendControlMessage(control, SOL_IP, IP_RECVERR, &entry, sizeof entry, sizeof entry);
  // The echo request that the error is about: type 8, with its identifier, its sequence number and
  // 16 bytes of payload.
  const Bytes quoted = Icmp(8, 0, 0x1234, 7, Bytes(16));
  const ErrorQueueReport report = ReadErrorQueueReport(AddressFamily::kIPv4, control, quoted);
  EXPECT_EQ(report.origin, ReportOrigin::kIcmp);
  EXPECT_EQ(report.received_at, 1'800'000'000s + 42ns);
}

TEST(RoundTrip, TakesTheStampUnlessTheWallClockMoved) {
  // The same moment on two clocks with unrelated starting points, so differences are only ever
  // taken within one clock.
  const EngineClock::time_point sent{100s};
  const std::chrono::nanoseconds sent_wall = 1'800'000'000s;
  const EngineClock::time_point read_at = sent + 50ms;  // the reply waited unread
  struct Case {
    const char* name;
    std::optional<std::chrono::nanoseconds> stamped;
    std::chrono::microseconds expected;
  };
  // The stamp counts if stamped minus sent_wall lies between zero and the 50 ms that passed on the
  // steady clock; both ends are allowed. So 200 us is taken, while -3 s and 2 s fall back to 50
  // ms.
  const Case cases[] = {
      {"stamped on arrival", sent_wall + 200us, 200us},
      {"no stamp: the read time", std::nullopt, 50ms},
      {"clock stepped back: negative", sent_wall - 3s, 50ms},
      {"clock stepped forward: longer than the read", sent_wall + 2s, 50ms},
      {"arrived as it was read", sent_wall + 50ms, 50ms},
      {"at once", sent_wall, 0us},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RoundTrip(sent, sent_wall, read_at, c.stamped), c.expected);
  }
}

}  // namespace
}  // namespace quarnel
