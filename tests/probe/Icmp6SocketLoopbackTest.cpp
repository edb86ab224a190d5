// The real socket library's ICMPv6 handle against this host's loopback: the
// IPv6 reply record and the echoed data behind it, and the sends refused
// before anything goes out.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "probe/library/IcmpApi.h"
#include "probe/library/IcmpSocketLibrary.h"
#include "probe/packet/IcmpPacket.h"

namespace quarnel {
namespace {

// Drives one freshly opened ICMPv6 handle per test against ::1 and judges each send by its reply
// count and last error, and the refusals also by whether an echo left at all. SetUp opens the
// handle or skips the test, and Echo fills in what a case does not vary: an unspecified source,
// the don't-fragment flag and a five-second timeout. The last error and the sent flag live outside
// the handle, so they must be read before the next send replaces them.
sockaddr_in6 Address6(const char* text) {
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  EXPECT_EQ(inet_pton(AF_INET6, text, &address.sin6_addr), 1) << text;
  return address;
}

IP_OPTION_INFORMATION Options(std::uint8_t flags) {
  IP_OPTION_INFORMATION options{};
  options.Ttl = 64;
  options.Flags = flags;
  return options;
}

class Icmp6SocketLoopbackTest : public ::testing::Test {
 protected:
  // GTEST_SKIP leaves SetUp and keeps the test body from running, which is why Echo can
  // dereference file without a check.
  void SetUp() override {
    file = library.Create6File();
    if (!file) {
      GTEST_SKIP() << "no ICMPv6 socket for this user (errno " << GetLastError()
                   << "): neither ping_group_range nor cap_net_raw allows one";
    }
  }

  std::uint32_t Echo(const char* to, std::span<const std::byte> payload, std::span<std::byte> reply,
                     const char* from = "::", std::uint8_t flags = IP_FLAG_DF) {
    return Icmp6SendEcho2(*file, Address6(from), Address6(to), payload, Options(flags), reply,
                          5000);
  }

  IcmpSocketLibrary library;
  // Declared after the library, so the handle is destroyed before the library that made it.
  std::unique_ptr<Icmp6File> file;
};

TEST_F(Icmp6SocketLoopbackTest, ReplyRecordFollowedByTheEchoedDataInAnUnalignedBuffer) {
  std::vector<std::byte> payload(300);
  for (std::size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<std::byte>(i * 7 + 1);
  // The extra byte in front puts the reply at an odd address. The space behind it is exactly one
  // record and 300 echoed bytes, with nothing to spare.
  std::vector<std::byte> buffer(1 + sizeof(ICMPV6_ECHO_REPLY) + payload.size());
  const std::span<std::byte> reply(buffer.data() + 1, buffer.size() - 1);

  // A stale value that is not IP_SUCCESS, so the check below passes only if the send itself stored
  // its result.
  SetLastError(-7);
  ASSERT_EQ(Echo("::1", payload, reply), 1u);
  EXPECT_EQ(GetLastError(), IP_SUCCESS);
  EXPECT_TRUE(LastEchoWasSent());
  ICMPV6_ECHO_REPLY record;
  std::memcpy(&record, reply.data(), sizeof record);
  EXPECT_EQ(FromAddressEx(record.Address).ToString(), "::1");
  EXPECT_EQ(record.Status, 0u);
  EXPECT_LT(record.RoundTripTime, 1000u);
  const std::byte* echoed = reply.data() + sizeof(ICMPV6_ECHO_REPLY);
  // Both sides skip the same first kCookieSize bytes: the test claims nothing about what the echo
  // carries there.
  EXPECT_EQ(
      std::memcmp(echoed + kCookieSize, payload.data() + kCookieSize, payload.size() - kCookieSize),
      0);
}

TEST_F(Icmp6SocketLoopbackTest, TheLargestEchoCrossesAndRefusalsSendNothing) {
  // One byte over the limit, so that the refused size is a prefix of it too; the reply buffer is
  // sized to match and cannot be the cause of that refusal.
  std::vector<std::byte> payload(kMaxEcho6Payload + 1);
  std::vector<std::byte> buffer(sizeof(ICMPV6_ECHO_REPLY) + payload.size());
  // Larger than the loopback's MTU: it crosses only fragmented at the source.
  EXPECT_EQ(Echo("::1", std::span(payload).first(kMaxEcho6Payload), buffer, "::", 0), 1u);
  EXPECT_EQ(GetLastError(), IP_SUCCESS);
  EXPECT_EQ(Echo("::1", std::span(payload).first(kMaxEcho6Payload), buffer), 0u);
  EXPECT_EQ(GetLastError(), IP_PACKET_TOO_BIG);

  struct Case {
    const char* what;
    const char* to;
    const char* from;
    std::size_t size;
    std::size_t reply_size;
    std::int32_t status;
  };
  // Each case breaks one rule and keeps the rest valid, so the status can only come from that
  // rule.
  const Case cases[] = {
      {"one byte more than an IPv6 echo carries", "::1", "::", kMaxEcho6Payload + 1, buffer.size(),
       IP_PACKET_TOO_BIG},
      {"no room for the record", "::1", "::", 8, sizeof(ICMPV6_ECHO_REPLY) - 1, IP_BUF_TOO_SMALL},
      {"a source of its own", "::1", "::1", 8, buffer.size(), IP_BAD_REQ},
      {"multicast", "ff02::1", "::", 8, buffer.size(), IP_BAD_DESTINATION},
      {"unspecified", "::", "::", 8, buffer.size(), IP_BAD_DESTINATION},
      {"IPv4-mapped", "::ffff:127.0.0.1", "::", 8, buffer.size(), IP_BAD_DESTINATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(
        Echo(c.to, std::span(payload).first(c.size), std::span(buffer).first(c.reply_size), c.from),
        0u);
    EXPECT_EQ(GetLastError(), c.status);
    EXPECT_FALSE(LastEchoWasSent());
  }
}

}  // namespace
}  // namespace quarnel
