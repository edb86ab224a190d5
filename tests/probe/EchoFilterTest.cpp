// The kernel filter of a raw echo socket, run by the real kernel: messages
// sent to this host's loopback reach the filtered socket only when they can
// be an answer to its own echoes. Needs raw sockets (root), else skipped.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>

#include "PacketBytes.h"
#include "TestAddress.h"
#include "probe/engine/SocketEchoEngine.h"
#include "probe/packet/Icmp6Status.h"
#include "probe/packet/IcmpStatus.h"
#include "probe/socket/EchoFilter.h"
#include "probe/socket/UniqueFd.h"

namespace quarnel {
namespace {

using namespace test;

// The two identifiers differ only in their low byte (0x21 and 0x22), so a filter that compared
// less than the whole 16-bit field could let another program's messages through.
constexpr std::uint16_t kOurs = 0x4D21;
constexpr std::uint16_t kTheirs = 0x4D22;

// A refused socket comes back as a UniqueFd around -1; the callers test for it and skip.
UniqueFd RawSocket(AddressFamily family) {
  const bool v4 = family == AddressFamily::kIPv4;
  const int protocol = v4 ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6};
  return UniqueFd(::socket(v4 ? AF_INET : AF_INET6, SOCK_RAW | SOCK_CLOEXEC, protocol));
}

// The message starts at its ICMP header, and the kernel puts the IP header before it. A failed
// assertion here returns from this function alone; the caller goes on.
void SendToLoopback(int fd, AddressFamily family, const Bytes& message) {
  sockaddr_storage to{};
  socklen_t length = 0;
  if (family == AddressFamily::kIPv4) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(to);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(to);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    length = sizeof v6;
  }
  ASSERT_EQ(
      ::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), length),
      static_cast<ssize_t>(message.size()));
}

// The sequence numbers of what the filtered socket was handed, up to the
// message with `last` (the last one sent).
std::vector<std::uint16_t> SequencesReceived(int fd, AddressFamily family, std::uint16_t last) {
  std::vector<std::uint16_t> got;
  Bytes buffer(2048);
  pollfd watched{fd, POLLIN, 0};
  // Each wait is at most two seconds. A timeout or an error ends the loop with what has come so
  // far, so a message that never arrives shows as a shorter list and not as a hang.
  while (::poll(&watched, 1, 2000) == 1) {
    const ssize_t length = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (length <= 0) {
      break;
    }
    // Past the IP header (IPv4) to the ICMP header; an error's sequence is
    // its quoted request's.
    std::size_t at = 0;
    if (family == AddressFamily::kIPv4) {
      // The low four bits of the first byte count the header in 32-bit words: 5 gives 20 bytes. An
      // IPv6 raw socket hands over no IP header, so there the ICMP header is at 0.
      at = (std::to_integer<std::size_t>(buffer[0]) & 0x0F) * 4;
      if (std::to_integer<int>(buffer[at]) != kIcmpEchoReply) {
        // Whatever is not a reply is read as an error: 8 bytes of ICMP header, then the quoted IP
        // header with a length of its own. With a 20-byte outer header and 7 words in the quote,
        // the quoted request starts at 20 + 8 + 28 = 56.
        at += 8 + (std::to_integer<std::size_t>(buffer[at + 8]) & 0x0F) * 4;
      }
    }
    const std::uint16_t sequence = static_cast<std::uint16_t>(
        std::to_integer<int>(buffer[at + 6]) << 8 | std::to_integer<int>(buffer[at + 7]));
    got.push_back(sequence);
    if (sequence == last) {
      break;
    }
  }
  return got;
}

// Two raw sockets of one family, with the filter on the first alone. Each is handed its own copy
// of what arrives, so the sender needs no filter and its queue is left unread.
class EchoFilterTest : public ::testing::TestWithParam<AddressFamily> {
 protected:
  void SetUp() override {
    filtered = RawSocket(GetParam());
    sender = RawSocket(GetParam());
    if (!filtered || !sender) {
      GTEST_SKIP() << "no raw ICMP socket for this user: needs root or cap_net_raw";
    }
    // Attached before the test sends anything, since the filter judges messages as they arrive and
    // does not touch those already queued. If this fails, gtest does not run the test body.
    ASSERT_EQ(AttachEchoAnswerFilter(filtered.get(), GetParam(), kOurs), 0);
  }

  UniqueFd filtered;
  UniqueFd sender;
};

// The messages are all sent before the filtered socket is read, and a sequence received tells
// which case passed. That needs a different sequence for each case of a family, and a last case
// that passes: reading stops at its sequence, and with a blocked one there it would run into its
// timeout.
TEST_P(EchoFilterTest, PassesOnlyWhatCanAnswerOurEchoes) {
  const AddressFamily family = GetParam();
  struct Case {
    const char* what;
    Bytes message;
    std::uint16_t sequence;  // of the reply, or of the quoted request
    bool passes;
  };
  std::vector<Case> cases;
  if (family == AddressFamily::kIPv4) {
    const auto quote = [](std::uint16_t identifier, std::uint16_t sequence,
                          std::uint8_t type = kIcmpEchoRequest, std::uint8_t protocol = 1,
                          std::uint8_t ihl = 5) {
      const Bytes request = Icmp(type, 0, identifier, sequence, Bytes(8));
      return Concat(Ip("127.0.0.1", "192.0.2.1", request.size(), protocol, ihl), request);
    };
    // Cases 4 to 6 carry our identifier and are blocked for one other trait: quoted protocol 17,
    // quoted type 0, or outer type 5. The request of case 2 is answered by the kernel with the
    // same identifier and sequence, so two messages must stay out.
    cases = {
        {"another program's reply", Icmp(kIcmpEchoReply, 0, kTheirs, 1, Bytes(16)), 1, false},
        {"another's request, and this host's reply to it",
         Icmp(kIcmpEchoRequest, 0, kTheirs, 2, Bytes(16)), 2, false},
        {"an error about another's echo", Icmp(kIcmpTimeExceeded, 0, 0, 0, quote(kTheirs, 3)), 3,
         false},
        {"an error about another protocol",
         Icmp(kIcmpDestinationUnreachable, 3, 0, 0, quote(kOurs, 4, kIcmpEchoRequest, 17)), 4,
         false},
        {"an error about a reply", Icmp(kIcmpTimeExceeded, 0, 0, 0, quote(kOurs, 5, 0)), 5, false},
        {"a redirect about our echo", Icmp(5, 1, 0, 0, quote(kOurs, 6)), 6, false},
        {"our reply", Icmp(kIcmpEchoReply, 0, kOurs, 7, Bytes(16)), 7, true},
        {"an empty reply of ours", Icmp(kIcmpEchoReply, 0, kOurs, 8), 8, true},
        {"time exceeded about our echo", Icmp(kIcmpTimeExceeded, 0, 0, 0, quote(kOurs, 9)), 9,
         true},
        {"fragmentation needed, quoted header with options",
         Icmp(kIcmpDestinationUnreachable, 4, 0, 1400, quote(kOurs, 10, kIcmpEchoRequest, 1, 7)),
         10, true},
        {"a parameter problem about our echo",
         Icmp(kIcmpParameterProblem, 0, 0, 0, quote(kOurs, 11)), 11, true},
    };
  } else {
    // The kernel fills in ICMPv6 checksums itself.
    const auto message = [](std::uint8_t type, std::uint16_t identifier, std::uint16_t sequence) {
      return Icmp(type, 0, identifier, sequence, Bytes(16));
    };
    cases = {
        {"another program's reply", message(kIcmp6EchoReply, kTheirs, 1), 1, false},
        {"another's request, and this host's reply to it", message(128, kTheirs, 2), 2, false},
        {"our reply", message(kIcmp6EchoReply, kOurs, 3), 3, true},
        {"an empty reply of ours", Icmp(kIcmp6EchoReply, 0, kOurs, 4), 4, true},
    };
  }
  std::vector<std::uint16_t> expected;
  for (const Case& c : cases) {
    SendToLoopback(sender.get(), family, c.message);
    if (c.passes) {
      expected.push_back(c.sequence);
    }
  }
  std::vector<std::uint16_t> received =
      SequencesReceived(filtered.get(), family, cases.back().sequence);
  EXPECT_EQ(received, expected);
}

INSTANTIATE_TEST_SUITE_P(BothFamilies, EchoFilterTest,
                         ::testing::Values(AddressFamily::kIPv4, AddressFamily::kIPv6),
                         [](const auto& info) {
                           return std::string(info.param == AddressFamily::kIPv4 ? "IPv4" : "IPv6");
                         });

TEST(EchoFilter, CannotBeTakenOff) {
  const UniqueFd fd = RawSocket(AddressFamily::kIPv4);
  if (!fd) {
    GTEST_SKIP() << "no raw ICMP socket for this user: needs root or cap_net_raw";
  }
  ASSERT_EQ(AttachEchoAnswerFilter(fd.get(), AddressFamily::kIPv4, kOurs), 0);
  // The kernel turns down an option value shorter than an int before it looks at the option.
  // Passing a whole int keeps the call from failing for its arguments instead of for the filter.
  int unused = 0;
  EXPECT_NE(::setsockopt(fd.get(), SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused), 0);
}

// The number of instructions of the kernel filter on `fd` (0: none).
int FilterLength(int fd) {
  // With a length of 0 the kernel copies nothing and writes back the count of instructions, not of
  // bytes, so a null buffer will do. A failed call gives -1, which cannot be taken for a socket
  // without a filter.
  socklen_t length = 0;
  return ::getsockopt(fd, SOL_SOCKET, SO_GET_FILTER, nullptr, &length) == 0
             ? static_cast<int>(length)
             : -1;
}

// The engine's raw socket does without the filter until another program's
// message arrives, and from then on keeps such messages away.
TEST(EchoFilter, AnEnginesRawSocketTakesItOnWithTheFirstMessageNotItsOwn) {
  const UniqueFd sender = RawSocket(AddressFamily::kIPv4);
  if (!sender) {
    GTEST_SKIP() << "no raw ICMP socket for this user: needs root or cap_net_raw";
  }
  SocketEchoEngine engine;
  ASSERT_EQ(engine.OpenSocket(AddressFamily::kIPv4), 0);
  if (engine.UsesPingSocket(AddressFamily::kIPv4)) {
    GTEST_SKIP() << "ping sockets are open to this user: the engine opens no raw socket";
  }
  const int fd = engine.Descriptors().front();
  EchoRequest ours;
  ours.destination = Address("127.0.0.1");
  ours.payload_size = 56;
  ours.timeout = std::chrono::milliseconds(2000);
  EXPECT_EQ(SendAndWait(engine, ours).kind, EchoOutcomeKind::kReply);
  EXPECT_EQ(FilterLength(fd), 0) << "our own answers need no filter";

  SendToLoopback(sender.get(), AddressFamily::kIPv4, Icmp(kIcmpEchoReply, 0, kTheirs, 1));
  pollfd watched{fd, POLLIN, 0};
  // Waits until the message is queued, so that the Collect below finds it. That call reads it,
  // yields no outcome for it and puts the filter on.
  ASSERT_EQ(::poll(&watched, 1, 2000), 1);
  EXPECT_TRUE(engine.Collect().empty());
  EXPECT_EQ(FilterLength(fd), static_cast<int>(EchoAnswerFilter(AddressFamily::kIPv4, 0).size()));

  // The next one of theirs never reaches the socket; ours still do.
  SendToLoopback(sender.get(), AddressFamily::kIPv4, Icmp(kIcmpEchoReply, 0, kTheirs, 2));
  EXPECT_EQ(SendAndWait(engine, ours).kind, EchoOutcomeKind::kReply);
  EXPECT_EQ(::poll(&watched, 1, 0), 0) << "another program's reply reached the socket";
}

}  // namespace
}  // namespace quarnel
