// The two probes towards hosts without an IPv4 address: they go through the
// library's ICMPv6 handle, and hosts with one are probed over IPv4 as ever.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "ModelPath.h"
#include "probe/library/EchoProbes.h"

namespace quarnel {
namespace {

using testing::Always;
using testing::ModelPath;
using testing::Outcome;

// Every row is checked by family as well as by text, so an address that prints correctly but is
// filed under the wrong family still fails.
TEST(ResolveProbeAddress, IPv4WhereThereIsOneElseIPv6) {
  struct Case {
    const char* host;
    const char* address;
    AddressFamily family;
  };
  // 1.2.3 is read the inet_aton way, where the last part fills the remaining 16 bits: 3 becomes
  // 0.3, giving 1.2.0.3. The long IPv6 spelling must come back in its shortest form.
  const Case cases[] = {
      {"198.18.2.2", "198.18.2.2", AddressFamily::kIPv4},
      {"1.2.3", "1.2.0.3", AddressFamily::kIPv4},
      {"localhost", "127.0.0.1", AddressFamily::kIPv4},
      {"2001:2:0:2::2", "2001:2:0:2::2", AddressFamily::kIPv6},
      {"2001:0002:0:2:0:0:0:2", "2001:2:0:2::2", AddressFamily::kIPv6},
      {"fe80::1%lo", "fe80::1%lo", AddressFamily::kIPv6},
      // Unresolved: the all-ones IPv4 address, which no echo may go to.
      {"", "255.255.255.255", AddressFamily::kIPv4},
      {"no-such-host.invalid", "255.255.255.255", AddressFamily::kIPv4},
      {"2001:2::2%", "255.255.255.255", AddressFamily::kIPv4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    const IpAddress address = ResolveProbeAddress(c.host);
    EXPECT_EQ(address.family, c.family);
    EXPECT_EQ(address.ToString(), c.address);
  }
}

class EchoProbes6Test : public ::testing::Test {
 protected:
  // The probes leave their buffer in a variable outside the fixture, so it has to be emptied here
  // or it would carry over into the next test.
  void TearDown() override { ReplyBuffer.reset(); }
  ModelPath library{Always(Outcome{IP_SUCCESS, 9})};
};

TEST_F(EchoProbes6Test, FragmentProbeGoesThroughTheIpv6HandleWithAnIpv6Record) {
  const ProbeOutcome outcome = FragmentProbe(library, "2001:2:0:2::2", 1352);
  EXPECT_EQ(outcome.status, IP_SUCCESS);
  EXPECT_EQ(outcome.destination.ToString(), "2001:2:0:2::2");
  // An echo reply names the probed host itself as replier; compare the router's report below,
  // which leaves the replier empty.
  EXPECT_EQ(outcome.replier, outcome.destination);
  EXPECT_EQ(outcome.round_trip_time, 9u);
  ASSERT_EQ(library.Probes().size(), 1u);
  const auto& echo = library.Probes()[0];
  EXPECT_TRUE(echo.address.IsV6());
  EXPECT_EQ(echo.size, 1352u);
  EXPECT_EQ(echo.flags, IP_FLAG_DF);
  EXPECT_EQ(echo.ttl, 64);
  EXPECT_EQ(echo.reply_size, 1352 + kReply6RecordSize);
  // FragmentProbe hands everything over in its outcome, so neither the handle nor the buffer may
  // remain set, unlike SendFragmentProbe, which leaves its buffer to the caller.
  EXPECT_EQ(Icmp6Handle, nullptr);
  EXPECT_EQ(ReplyBuffer, nullptr);
  EXPECT_EQ(library.HandlesOpen(), 0);
}

TEST_F(EchoProbes6Test, TimedProbeFragmentsAtTheSourceAndTakesTheLargerIpv6Sizes) {
  std::int32_t elapsed = -1;
  EXPECT_EQ(SendTimedProbe(library, "2001:2:0:2::2", kMaxEcho6Payload, true, elapsed), IP_SUCCESS);
  EXPECT_EQ(elapsed, 9);
  ASSERT_EQ(library.Probes().size(), 1u);
  EXPECT_EQ(library.Probes()[0].flags, 0);
  EXPECT_EQ(library.Probes()[0].reply_size, kMaxEcho6Payload + kReply6RecordSize);

  elapsed = 4242;
  // One byte above the largest payload is refused before anything is sent: elapsed keeps its 4242
  // and the probe count stays at the one from the first call.
  EXPECT_EQ(SendTimedProbe(library, "2001:2:0:2::2", kMaxEcho6Payload + 1, true, elapsed),
            IP_PACKET_TOO_BIG);
  EXPECT_EQ(elapsed, 4242);
  EXPECT_EQ(library.Probes().size(), 1u);
}

TEST_F(EchoProbes6Test, AReportOfTheRouterReachesTheOutcomeWithItsAddress) {
  IpAddress router = ResolveProbeAddress("2001:2:0:1::1");
  Outcome too_big{IP_PACKET_TOO_BIG, 0};
  too_big.reporter = router;
  too_big.next_hop_mtu = 1400;
  library.SetRule(Always(too_big));
  // A payload of 1400 makes a datagram of 1400 + 8 + 40 = 1448 bytes, so a next-hop MTU of 1400 is
  // one that a router could truly report for it.
  const ProbeOutcome outcome = FragmentProbe(library, "2001:2:0:2::2", 1400);
  EXPECT_EQ(outcome.status, IP_PACKET_TOO_BIG);
  EXPECT_EQ(outcome.reporter, router);
  EXPECT_EQ(outcome.next_hop_mtu, 1400u);
  EXPECT_FALSE(outcome.replier.has_value());
  EXPECT_FALSE(outcome.from_earlier_report);
}

// A library that has no IPv6 handles: the IPv6 probe is the probe without a
// handle, its errno the open's.
class Ipv4OnlyLibrary final : public IcmpLibrary {
 public:
  // No error number is set here, so the EAFNOSUPPORT expected below can't come from this method.
  std::unique_ptr<IcmpFile> CreateFile() override { return nullptr; }
};

TEST(EchoProbes6, ALibraryWithoutIpv6LeavesNoHandle) {
  Ipv4OnlyLibrary library;
  EXPECT_EQ(SendFragmentProbe(library, "2001:2:0:2::2", 64), -1);
  EXPECT_EQ(GetLastError(), EAFNOSUPPORT);
  EXPECT_EQ(ReplyBuffer, nullptr);
  std::int32_t elapsed = 4242;
  // The return value of -1 sets a missing handle apart from an echo that failed, and the caller's
  // elapsed is left as it was.
  EXPECT_EQ(SendTimedProbe(library, "2001:2:0:2::2", 64, true, elapsed), -1);
  EXPECT_EQ(elapsed, 4242);
}

}  // namespace
}  // namespace quarnel
