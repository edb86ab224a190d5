// Entries of a socket's error queue: which of them end our echo, and with
// what status; and that malformed control data is never read past its end.
#include "probe/IcmpErrorQueue.h"

#include <gtest/gtest.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "ControlBytes.h"
#include "PacketBytes.h"
#include "rules/IcmpStatusCodes.h"

namespace quarnel {
namespace {

using namespace test;

const SentEcho kSent{inet_addr("198.18.2.2"), 0x1234, 7};

// Control messages laid out as the kernel lays them out.
class Control {
 public:
  template <typename T>
  Control& Add(int level, int type, const T& value, std::size_t size = sizeof(T)) {
    AppendControlMessage(bytes_, level, type, &value, sizeof(T), size);
    return *this;
  }

  Control& Error(std::uint8_t origin, std::uint32_t error_number, std::uint8_t type = 0,
                 std::uint8_t code = 0, const char* offender = "198.18.1.1") {
    struct {
      sock_extended_err error;
      sockaddr_in offender;
    } entry{};
    entry.error.ee_errno = error_number;
    entry.error.ee_origin = origin;
    entry.error.ee_type = type;
    entry.error.ee_code = code;
    entry.offender.sin_family = AF_INET;
    entry.offender.sin_addr.s_addr = inet_addr(offender);
    return Add(SOL_IP, IP_RECVERR, entry);
  }

  Bytes& bytes() { return bytes_; }

 private:
  Bytes bytes_;
};

const Bytes kOurs = BuildEchoRequest(0x1234, 7, Bytes(16));

TEST(ParseErrorQueueEntry, IcmpErrorsQuotingOurRequestCarryTheirStatusAndOffender) {
  struct Case {
    std::uint8_t type, code;
    std::int32_t status;
  };
  for (const Case c : {Case{3, 4, IP_PACKET_TOO_BIG}, Case{3, 1, IP_DEST_HOST_UNREACHABLE},
                       Case{3, 3, IP_DEST_PORT_UNREACHABLE}, Case{11, 0, IP_TTL_EXPIRED_TRANSIT},
                       Case{12, 0, IP_PARAM_PROBLEM}}) {
    SCOPED_TRACE(testing::Message() << int{c.type} << "/" << int{c.code});
    Control control;
    control.Add(SOL_IP, IP_TTL, 63).Error(SO_EE_ORIGIN_ICMP, EHOSTUNREACH, c.type, c.code);
    const ErrorQueueVerdict verdict = ParseErrorQueueEntry(control.bytes(), kOurs, kSent);
    ASSERT_TRUE(verdict.ours);
    EXPECT_EQ(verdict.status, c.status);
    EXPECT_EQ(verdict.offender, inet_addr("198.18.1.1"));
  }
}

TEST(ParseErrorQueueEntry, LocalErrorsQuoteNothingAndMapTheirErrno) {
  struct Case {
    std::uint32_t error;
    std::int32_t status;
  };
  for (const Case c :
       {Case{EMSGSIZE, IP_PACKET_TOO_BIG}, Case{ENETUNREACH, IP_DEST_NET_UNREACHABLE},
        Case{EHOSTUNREACH, IP_DEST_HOST_UNREACHABLE}, Case{ENOBUFS, IP_GENERAL_FAILURE}}) {
    SCOPED_TRACE(c.error);
    Control control;
    control.Error(SO_EE_ORIGIN_LOCAL, c.error);
    const ErrorQueueVerdict verdict = ParseErrorQueueEntry(control.bytes(), {}, kSent);
    ASSERT_TRUE(verdict.ours);
    EXPECT_EQ(verdict.status, c.status);
  }
}

TEST(ParseErrorQueueEntry, EntriesNotAboutOurRequestAreLeftAlone) {
  struct Case {
    const char* what;
    Control control;
    Bytes quoted;
  };
  Case cases[] = {
      {"someone else's request", Control().Error(SO_EE_ORIGIN_ICMP, EHOSTUNREACH, 3, 1),
       BuildEchoRequest(0x4321, 7, {})},
      {"an earlier request of ours", Control().Error(SO_EE_ORIGIN_ICMP, EHOSTUNREACH, 3, 1),
       BuildEchoRequest(0x1234, 6, {})},
      {"quote cut short", Control().Error(SO_EE_ORIGIN_ICMP, EHOSTUNREACH, 3, 1),
       Bytes(kOurs.begin(), kOurs.begin() + 7)},
      {"a redirect", Control().Error(SO_EE_ORIGIN_ICMP, EHOSTUNREACH, 5, 1), kOurs},
      {"a transmit timestamp", Control().Error(SO_EE_ORIGIN_TIMESTAMPING, ENOMSG), kOurs},
      {"no extended error at all", Control().Add(SOL_IP, IP_TTL, 64), kOurs},
      {"an extended error of another level", Control().Add(SOL_SOCKET, IP_RECVERR, kOurs[0]),
       kOurs},
      {"empty control", Control(), kOurs},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ParseErrorQueueEntry(c.control.bytes(), c.quoted, kSent).ours);
  }
}

TEST(ParseControlMessages, ReadsEveryKnownMessageInAnyOrder) {
  Control control;
  control.Add(SOL_IP, IP_TOS, std::uint8_t{0x10}, 1)
      .Error(SO_EE_ORIGIN_ICMP, EHOSTUNREACH, 3, 1, "198.18.1.1")
      .Add(SOL_IP, IP_TTL, 63);
  const ControlInfo info = ParseControlMessages(control.bytes());
  EXPECT_EQ(info.tos, 0x10);
  EXPECT_EQ(info.ttl, 63);
  ASSERT_TRUE(info.error);
  EXPECT_EQ(info.error->type, 3);
  EXPECT_EQ(info.error->offender, inet_addr("198.18.1.1"));
}

TEST(ParseControlMessages, StopsAtLengthsThatDoNotFit) {
  Control ttl;
  ttl.Add(SOL_IP, IP_TTL, 63);
  const Bytes whole = ttl.bytes();

  struct Case {
    const char* what;
    std::size_t length;  // written into the first header
    std::size_t keep;    // bytes of the buffer handed over
  };
  for (const Case c : {Case{"longer than the buffer", 4096, whole.size()},
                       Case{"shorter than its own header", 3, whole.size()},
                       Case{"buffer cut inside the header", CMSG_LEN(sizeof(int)), 10},
                       Case{"buffer cut inside the data", CMSG_LEN(sizeof(int)), CMSG_LEN(2)}}) {
    SCOPED_TRACE(c.what);
    Bytes bytes = whole;
    const std::size_t length = c.length;
    std::memcpy(bytes.data(), &length, sizeof length);
    bytes.resize(c.keep);
    // Copied into a buffer of exactly that size, so that a read past its end
    // shows under AddressSanitizer.
    const std::vector<std::byte> exact(bytes.begin(), bytes.end());
    EXPECT_FALSE(ParseControlMessages(exact).ttl.has_value());
  }

  // An extended error too short to hold its record is not read.
  Control short_error;
  short_error.Add(SOL_IP, IP_RECVERR, std::uint32_t{EMSGSIZE});
  EXPECT_FALSE(ParseControlMessages(short_error.bytes()).error.has_value());
}

}  // namespace
}  // namespace quarnel
