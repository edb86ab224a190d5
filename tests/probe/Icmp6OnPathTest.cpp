// What the kernel hands an ICMPv6 socket on the test network's IPv6 half, as
// the engine's readers read it: replies, the router's reports through the
// error queue (a raw socket also hands them over as messages, which the
// reader leaves alone), and this host's own refusal of a datagram too large
// for its link. Both socket kinds, as root.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <linux/errqueue.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "TestAddress.h"
#include "TestPath.h"
#include "probe/packet/Icmp6Packet.h"
#include "probe/packet/Icmp6Status.h"
#include "probe/packet/IcmpPacket.h"
#include "probe/packet/IcmpStatus.h"
#include "probe/receive/ErrorQueueReport.h"
#include "probe/receive/ReceivedIcmp.h"
#include "probe/socket/UniqueFd.h"
#include "rules/IcmpStatusCodes.h"

namespace quarnel {
namespace {

using test_path::Variable;
using Bytes = std::vector<std::byte>;

const Bytes kCookie{std::byte{0xC0}, std::byte{0x0C}, std::byte{0x1E}, std::byte{0x55}};

// The echo that the next Send() sends.
struct SentEcho6 {
  IpAddress destination;
  std::uint16_t identifier = 0;
  std::uint16_t sequence = 0;
};

// Whether echoed or quoted data starts with what our request carried, as far
// as it goes (a reply: all of it).
bool CarriesCookie(std::span<const std::byte> data, bool complete) {
  const std::size_t compared = complete ? kCookie.size() : std::min(kCookie.size(), data.size());
  return data.size() >= compared &&
         std::equal(kCookie.begin(), kCookie.begin() + compared, data.begin());
}

// What a received message was, copied out of the buffer it was read into.
struct MessageSeen {
  ReceivedIcmpKind kind = ReceivedIcmpKind::kOther;
  std::size_t data_size = 0;
  IpAddress source;
};

// An error-queue entry about our request, with its status.
struct QueuedSeen {
  ReportOrigin origin = ReportOrigin::kNone;
  std::int32_t status = 0;
  std::uint8_t type = 0;
  std::uint32_t info = 0;
  std::optional<IpAddress> offender;
};

// Everything that was ours within the wait, from either path; and whether a
// message about our request came that the reader took for nothing of an echo.
struct Seen {
  std::optional<MessageSeen> message;
  std::optional<QueuedSeen> queued;
  bool other_message = false;
};

class Icmp6OnPathTest : public test_path::OnTestPath,
                        public testing::WithParamInterface<int /* SOCK_DGRAM or SOCK_RAW */> {
 protected:
  void SetUp() override {
    OnTestPath::SetUp();
    if (IsSkipped())
      return;
    // Ping sockets for root too; the setting is the client namespace's own.
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647";
    widened_ = true;
    socket_ = UniqueFd(socket(AF_INET6, GetParam() | SOCK_NONBLOCK, IPPROTO_ICMPV6));
    ASSERT_TRUE(socket_) << std::strerror(errno);
    const int on = 1;
    ASSERT_EQ(setsockopt(socket_.get(), SOL_IPV6, IPV6_RECVERR, &on, sizeof on), 0);
    ASSERT_EQ(setsockopt(socket_.get(), SOL_IPV6, IPV6_RECVHOPLIMIT, &on, sizeof on), 0);
    if (GetParam() == SOCK_DGRAM) {
      // The kernel puts the socket's port in the identifier field.
      sockaddr_in6 bound{};
      bound.sin6_family = AF_INET6;
      ASSERT_EQ(bind(socket_.get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
      socklen_t length = sizeof bound;
      ASSERT_EQ(getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
      identifier_ = ntohs(bound.sin6_port);
    }
  }

  // Only ever the client namespace's setting: outside the test network
  // nothing was changed, and nothing is put back.
  void TearDown() override {
    if (widened_)
      std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "1 0";
  }

  void DontFragment() {
    const int on = 1;
    const int probe = IPV6_PMTUDISC_PROBE;
    ASSERT_EQ(setsockopt(socket_.get(), SOL_IPV6, IPV6_DONTFRAG, &on, sizeof on), 0);
    ASSERT_EQ(setsockopt(socket_.get(), SOL_IPV6, IPV6_MTU_DISCOVER, &probe, sizeof probe), 0);
  }

  void HopLimit(int hops) {
    ASSERT_EQ(setsockopt(socket_.get(), SOL_IPV6, IPV6_UNICAST_HOPS, &hops, sizeof hops), 0);
  }

  // The echo that the next Send() sends, as the parsers are told of it.
  SentEcho6 Echo(const std::string& destination) {
    return SentEcho6{Address(destination), identifier_, sequence_};
  }

  // Sends an echo of payload_size bytes (cookie first); the errno of a
  // failed send, 0 otherwise.
  int Send(const std::string& destination, std::size_t payload_size) {
    Bytes payload(payload_size, std::byte{0xA5});
    std::memcpy(payload.data(), kCookie.data(), kCookie.size());
    Bytes request(kIcmpHeaderSize);
    WriteEchoRequestHeader(std::span<std::byte, kIcmpHeaderSize>(request.data(), kIcmpHeaderSize),
                           true, identifier_, sequence_);
    request.insert(request.end(), payload.begin(), payload.end());
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    std::memcpy(&to.sin6_addr, Address(destination).bytes.data(), 16);
    const ssize_t sent = sendto(socket_.get(), request.data(), request.size(), 0,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return sent < 0 ? errno : 0;
  }

  // Reads both paths for up to timeout_ms, until each that can bring
  // something of ours for this socket kind has.
  Seen Collect(const SentEcho6& sent, int timeout_ms, bool expect_queue) {
    Seen seen;
    const bool raw = GetParam() == SOCK_RAW;
    for (int waited = 0; waited < timeout_ms; waited += 10) {
      ReadErrorQueue(sent, seen);
      ReadMessages(sent, seen);
      const bool message_done =
          seen.message.has_value() || (expect_queue && (!raw || seen.other_message));
      const bool queue_done = seen.queued.has_value() || !expect_queue;
      if (message_done && queue_done)
        break;
      pollfd ready{socket_.get(), POLLIN, 0};
      poll(&ready, 1, 10);
    }
    return seen;
  }

  void ReadErrorQueue(const SentEcho6& sent, Seen& seen) {
    for (;;) {
      std::byte data[2048];
      alignas(cmsghdr) std::byte control[512];
      iovec io{data, sizeof data};
      msghdr message{};
      message.msg_iov = &io;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t got = recvmsg(socket_.get(), &message, MSG_ERRQUEUE | MSG_DONTWAIT);
      if (got < 0)
        return;
      const ErrorQueueReport report =
          ReadErrorQueueReport(AddressFamily::kIPv6, std::span(control, message.msg_controllen),
                               std::span(data, static_cast<std::size_t>(got)));
      // A local error quotes nothing: it is the refusal of this socket's send.
      const bool ours = report.origin == ReportOrigin::kLocal ||
                        (report.origin == ReportOrigin::kIcmp && report.quotes_echo_request &&
                         report.identifier == sent.identifier && report.sequence == sent.sequence &&
                         CarriesCookie(report.echo_data, false));
      if (ours) {
        const std::int32_t status =
            report.origin == ReportOrigin::kLocal
                ? StatusOfErrno(report.error_number)
                : StatusOfIcmp6Error(report.type, report.code).value_or(IP_GENERAL_FAILURE);
        seen.queued = QueuedSeen{report.origin, status, report.type, report.info, report.offender};
      }
    }
  }

  void ReadMessages(const SentEcho6& sent, Seen& seen) {
    for (;;) {
      std::byte data[2048];
      sockaddr_in6 from{};
      socklen_t from_length = sizeof from;
      const ssize_t got = recvfrom(socket_.get(), data, sizeof data, MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &from_length);
      if (got < 0)
        return;
      IpAddress source;
      source.family = AddressFamily::kIPv6;
      std::memcpy(source.bytes.data(), &from.sin6_addr, 16);
      const std::span<const std::byte> bytes(data, static_cast<std::size_t>(got));
      const ReceivedIcmp parsed = ReadReceivedIcmp6(bytes);
      if (parsed.kind == ReceivedIcmpKind::kEchoReply && parsed.identifier == sent.identifier &&
          parsed.sequence == sent.sequence && CarriesCookie(parsed.echo_data, true)) {
        seen.message = MessageSeen{parsed.kind, parsed.echo_data.size(), source};
      } else if (parsed.kind == ReceivedIcmpKind::kOther && bytes.size() >= 2 &&
                 std::to_integer<int>(bytes[0]) < 128) {
        seen.other_message = true;  // an ICMPv6 error, which the reader leaves alone
      }
    }
  }

  bool Raw() const { return GetParam() == SOCK_RAW; }

  bool widened_ = false;
  UniqueFd socket_;
  std::uint16_t identifier_ = 0x5157;
  std::uint16_t sequence_ = 7;
  const std::string server = Variable("QUARNEL_SERVER6");
  const std::string router = Variable("QUARNEL_ROUTER6");
  const std::string unreachable = Variable("QUARNEL_UNREACHABLE6");
  const int narrow_mtu = std::atoi(Variable("QUARNEL_NARROW_MTU").c_str());
};

constexpr std::size_t kHeaders6 = kIp6HeaderSize + kIcmp6HeaderSize;

TEST_P(Icmp6OnPathTest, TheServersReplyIsOursWithItsData) {
  ASSERT_EQ(Send(server, 56), 0);
  const Seen seen = Collect(Echo(server), 2000, false);
  ASSERT_TRUE(seen.message);
  EXPECT_EQ(seen.message->kind, ReceivedIcmpKind::kEchoReply);
  EXPECT_EQ(seen.message->data_size, 56u);
  EXPECT_EQ(seen.message->source, Address(server));

  // The same reply, judged against the next sequence, is not ours.
  sequence_ = 8;
  ASSERT_EQ(Send(server, 56), 0);
  SentEcho6 other = Echo(server);
  other.sequence = 9;
  EXPECT_FALSE(Collect(other, 300, false).message);
}

TEST_P(Icmp6OnPathTest, ReportsOfTheRouterQuoteOurRequest) {
  const struct {
    const char* what;
    bool dont_fragment;
    int hops;
    bool to_unreachable;
    std::size_t payload;
    std::int32_t status;
    std::uint8_t type;
    std::uint32_t info;
  } cases[] = {
      {"packet too big", true, 64, false, narrow_mtu - kHeaders6 + 1, IP_PACKET_TOO_BIG, 2,
       static_cast<std::uint32_t>(narrow_mtu)},
      {"hop limit exceeded", false, 1, false, 56, IP_TTL_EXPIRED_TRANSIT, 3, 0},
      {"no route", false, 64, true, 56, IP_DEST_NET_UNREACHABLE, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++sequence_;
    if (c.dont_fragment)
      DontFragment();
    HopLimit(c.hops);
    const std::string& destination = c.to_unreachable ? unreachable : server;
    ASSERT_EQ(Send(destination, c.payload), 0);
    const Seen seen = Collect(Echo(destination), 2000, true);
    ASSERT_TRUE(seen.queued);
    EXPECT_EQ(seen.queued->origin, ReportOrigin::kIcmp);
    EXPECT_EQ(seen.queued->status, c.status);
    EXPECT_EQ(seen.queued->type, c.type);
    EXPECT_EQ(seen.queued->info, c.info);
    ASSERT_TRUE(seen.queued->offender);
    EXPECT_EQ(seen.queued->offender->ToString(), router);
    // A raw socket also hands the report over as a message, which the
    // reader takes for nothing of an echo: the error queue tells it.
    EXPECT_FALSE(seen.message);
    EXPECT_EQ(seen.other_message, Raw());
  }
}

TEST_P(Icmp6OnPathTest, ThisHostRefusesWhatItsOwnLinkCannotCarry) {
  DontFragment();
  const std::size_t link_mtu = 1500;
  EXPECT_EQ(Send(server, link_mtu - kHeaders6 + 1), EMSGSIZE);
  const Seen seen = Collect(Echo(server), 300, true);
  ASSERT_TRUE(seen.queued);
  EXPECT_EQ(seen.queued->origin, ReportOrigin::kLocal);
  EXPECT_EQ(seen.queued->status, IP_PACKET_TOO_BIG);
  EXPECT_EQ(seen.queued->info, link_mtu);
  EXPECT_FALSE(seen.queued->offender);
}

INSTANTIATE_TEST_SUITE_P(BothSocketKinds, Icmp6OnPathTest, testing::Values(SOCK_DGRAM, SOCK_RAW),
                         [](const testing::TestParamInfo<int>& info) {
                           return info.param == SOCK_DGRAM ? "PingSocket" : "RawSocket";
                         });

}  // namespace
}  // namespace quarnel
