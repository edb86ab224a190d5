// The kernel's transmit stamps: reading an error-queue entry, and the engine
// counting round trips from them where the device stamps.
#include "probe/socket/TransmitStamp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/errqueue.h>

#include "ControlBytes.h"
#include "probe/engine/SocketEchoEngine.h"

namespace quarnel {
namespace {

using test::Bytes;

// Builds the control data of one error-queue entry: an extended error at the level and type that
// belong to `family`, then the time if `with_time` asks for it. ENOMSG with SCM_TSTAMP_SND is how
// Linux marks a transmit stamp, so `origin` is the one field of the error a test varies.
Bytes Control(AddressFamily family, std::uint8_t origin, bool with_time) {
  Bytes control;
  sock_extended_err error{};
  error.ee_errno = ENOMSG;
  error.ee_origin = origin;
  error.ee_info = SCM_TSTAMP_SND;
  const bool v4 = family == AddressFamily::kIPv4;
  test::AppendControlMessage(control, v4 ? SOL_IP : SOL_IPV6, v4 ? IP_RECVERR : IPV6_RECVERR,
                             &error, sizeof error, sizeof error);
  if (with_time) {
    // SCM_TIMESTAMPING carries three times, and the kernel puts the software stamp in the first.
    // The 250 here are nanoseconds, which the reading test expects back to the last digit.
    timespec stamps[3] = {{1'700'000'000, 250}, {}, {}};
    test::AppendControlMessage(control, SOL_SOCKET, SCM_TIMESTAMPING, stamps, sizeof stamps,
                               sizeof stamps);
  }
  return control;
}

// An echo request of `size` IP bytes with identifier 0x1234 and sequence 7,
// behind `link` bytes of link-layer header.
Bytes Sent(AddressFamily family, std::size_t size, std::size_t link) {
  const bool v4 = family == AddressFamily::kIPv4;
  Bytes packet(link + size);
  const std::size_t ip = link;
  const std::size_t icmp = ip + (v4 ? 20 : 40);
  if (v4) {
    packet[ip] = std::byte{0x45};
    // IPv4 counts its own header in the length and IPv6 leaves its 40 bytes out, so a size of 200
    // is written as 200 here and as 160 in the other branch.
    test::Put16(packet, ip + 2, static_cast<std::uint16_t>(size));
    packet[ip + 9] = std::byte{1};
    packet[icmp] = std::byte{8};
  } else {
    packet[ip] = std::byte{0x60};
    test::Put16(packet, ip + 4, static_cast<std::uint16_t>(size - 40));
    packet[ip + 6] = std::byte{58};
    packet[icmp] = std::byte{128};
  }
  test::Put16(packet, icmp + 4, 0x1234);
  test::Put16(packet, icmp + 6, 7);
  return packet;
}

TEST(TransmitStamp, ReadsTheTimeAndTheRequestBehindAnyLinkHeader) {
  struct Case {
    AddressFamily family;
    std::size_t link;  // 0 a tunnel, 14 Ethernet, 18 one VLAN tag
  };
  for (const Case c : {Case{AddressFamily::kIPv4, 0}, Case{AddressFamily::kIPv4, 14},
                       Case{AddressFamily::kIPv4, 18}, Case{AddressFamily::kIPv6, 14}}) {
    const std::optional<TransmitStamp> stamp = ReadTransmitStamp(
        c.family, Control(c.family, SO_EE_ORIGIN_TIMESTAMPING, true), Sent(c.family, 200, c.link));
    ASSERT_TRUE(stamp) << c.link;
    EXPECT_EQ(stamp->sent_at, std::chrono::seconds(1'700'000'000) + std::chrono::nanoseconds(250));
    EXPECT_EQ(stamp->identifier, 0x1234);
    EXPECT_EQ(stamp->sequence, 7);
  }
}

TEST(TransmitStamp, TakesNothingElseForAStamp) {
  const AddressFamily v4 = AddressFamily::kIPv4;
  const Bytes packet = Sent(v4, 200, 14);
  // An ICMP report, a stamp without its time, a cut copy, the other family.
  EXPECT_FALSE(ReadTransmitStamp(v4, Control(v4, SO_EE_ORIGIN_ICMP, true), packet));
  EXPECT_FALSE(ReadTransmitStamp(v4, Control(v4, SO_EE_ORIGIN_TIMESTAMPING, false), packet));
  // One byte short of what the IP length promises: 199 bytes follow the link header while the
  // length field still says 200.
  const Bytes cut(packet.begin(), packet.end() - 1);
  EXPECT_FALSE(ReadTransmitStamp(v4, Control(v4, SO_EE_ORIGIN_TIMESTAMPING, true), cut));
  // The control data is right for IPv6 here, so the IPv4 packet behind it is the sole ground for
  // refusal.
  EXPECT_FALSE(ReadTransmitStamp(AddressFamily::kIPv6,
                                 Control(AddressFamily::kIPv6, SO_EE_ORIGIN_TIMESTAMPING, true),
                                 packet));
  EXPECT_FALSE(ReadTransmitStamp(v4, {}, {}));
}

// Each send asks for its own stamp: the probes that ask are stamped, and the
// ones between them, which do not, are not.
TEST(TransmitStamp, TheLoopbackStampsWhatTheEngineSendsAskingForIt) {
  SocketEchoEngine engine;
  if (const int error = engine.OpenSocket(AddressFamily::kIPv4); error != 0)
    GTEST_SKIP() << "no ICMP socket for this user (errno " << error << ")";
  EchoRequest request;
  request.destination = IpAddress::V4(inet_addr("127.0.0.1"));
  request.payload_size = 1000;
  request.timeout = std::chrono::milliseconds(2000);
  for (const bool asked : {true, false, true, true, false, false, true}) {
    SCOPED_TRACE(asked ? "asked" : "not asked");
    request.transmit_stamp = asked;
    const EchoOutcome outcome = SendAndWait(engine, request);
    ASSERT_EQ(outcome.kind, EchoOutcomeKind::kReply);
    EXPECT_EQ(outcome.send_stamped, asked);
    EXPECT_LT(outcome.round_trip, std::chrono::milliseconds(100));
  }
}

}  // namespace
}  // namespace quarnel
