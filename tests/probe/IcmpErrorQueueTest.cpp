// The control data of an ICMP socket's messages and error-queue entries:
// every message read in any order, and malformed data never read past its
// end. (What an entry says about an echo: ReadErrorQueueReport.)
#include "probe/receive/IcmpErrorQueue.h"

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
