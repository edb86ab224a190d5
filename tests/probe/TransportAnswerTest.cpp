// The bytes of TCP and UDP probes and the readers of what answers them: a
// SYN as written reads back as sent, malformed segments are turned away,
// and quotes give the fields that matching needs only when they hold them.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "PacketBytes.h"
#include "probe/packet/EchoChecksum.h"
#include "probe/packet/EchoPayload.h"
#include "probe/packet/ProbeProtocol.h"
#include "probe/packet/TcpSegment.h"
#include "probe/receive/TransportAnswer.h"

namespace quarnel {
namespace {

using test::Bytes;
using test::Concat;
using test::Ip;

const IpAddress kClient = *ParseIpAddress("198.18.1.2");
const IpAddress kServer = *ParseIpAddress("198.18.3.2");

// A SYN of `data` zero bytes from the client, as the engine writes it.
Bytes Syn(std::size_t data, const TcpSyn& syn = {61234, 443, 0x89ABCDEF}) {
  Bytes segment(kTcpHeaderSize + data);
  WriteTcpSyn(segment, syn, &kClient, kServer);
  return segment;
}

TEST(TcpSegmentTest, AWrittenSynCarriesItsFieldsAndAChecksumThatHolds) {
  const Bytes segment = Syn(100);
  // With its checksum in place the segment sums to all ones.
  EXPECT_EQ(PseudoHeaderChecksum(kClient, kServer, kIpProtocolTcp, segment.size(),
                                 OnesComplementSum(segment)),
            0);
  const Bytes datagram = Concat(Ip("198.18.1.2", "198.18.3.2", segment.size(), 6), segment);
  const std::optional<ReceivedTcp> read = ReadReceivedTcp(AddressFamily::kIPv4, datagram, {});
  ASSERT_TRUE(read);
  EXPECT_EQ(read->source, kClient);
  EXPECT_EQ(read->source_port, 61234);
  EXPECT_EQ(read->destination_port, 443);
  EXPECT_EQ(read->sequence, 0x89ABCDEFu);
  EXPECT_EQ(read->flags, kTcpSyn);
  EXPECT_EQ(read->ttl, 61);
  // Without a source the socket fills the checksum in (IPv6).
  Bytes unsummed(kTcpHeaderSize);
  WriteTcpSyn(unsummed, {1, 2, 3}, nullptr, kServer);
  EXPECT_EQ(unsummed[16], std::byte{0});
  EXPECT_EQ(unsummed[17], std::byte{0});
}

TEST(TransportAnswerTest, MalformedSegmentsAreNoAnswer) {
  const Bytes segment = Syn(0);
  const Bytes good = Concat(Ip("198.18.3.2", "198.18.1.2", segment.size(), 6), segment);
  ASSERT_TRUE(ReadReceivedTcp(AddressFamily::kIPv4, good, {}));
  struct Case {
    const char* what;
    Bytes bytes;
  };
  const auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes changed = good;
    changed[at] = static_cast<std::byte>(value);
    return changed;
  };
  const std::vector<Case> cases{
      {"cut inside the IP header", Bytes(good.begin(), good.begin() + 19)},
      {"cut inside the TCP header", Bytes(good.begin(), good.end() - 1)},
      {"not IPv4", with(0, 0x65)},
      {"header shorter than 20 bytes", with(0, 0x44)},
      {"total length past the end", with(3, 41)},
      {"total length inside the header", with(3, 19)},
      {"a later fragment", with(7, 0x10)},
      {"more fragments follow", with(6, 0x20)},
      {"UDP", with(9, 17)},
      {"data offset below 5", with(20 + 12, 0x40)},
      {"data offset past the segment", with(20 + 12, 0x60)},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ReadReceivedTcp(AddressFamily::kIPv4, c.bytes, {})) << c.what;
  }
  // IPv6 hands over the segment alone; it is read only from an IPv6 sender.
  const IpAddress sender6 = *ParseIpAddress("2001:2:0:3::2");
  const std::optional<ReceivedTcp> v6 = ReadReceivedTcp(AddressFamily::kIPv6, segment, sender6);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->source, sender6);
  EXPECT_FALSE(v6->ttl);
  EXPECT_FALSE(ReadReceivedTcp(AddressFamily::kIPv6, segment, kServer));
  EXPECT_FALSE(ReadReceivedTcp(AddressFamily::kIPv6, segment, std::nullopt));
}

TEST(TransportAnswerTest, QuotesGiveWhatMatchingNeedsOnlyWhenTheyHoldAllOfIt) {
  const Bytes segment = Syn(0);
  EXPECT_FALSE(ReadQuotedTcp(std::span(segment).first(7)));
  const std::optional<QuotedTcp> quoted = ReadQuotedTcp(std::span(segment).first(8));
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->source_port, 61234);
  EXPECT_EQ(quoted->destination_port, 443);
  EXPECT_EQ(quoted->sequence, 0x89ABCDEFu);

  const EchoTag tag = MakeEchoTag(ProcessEchoCookie(), 0x0102030405060708);
  Bytes payload(40);
  WriteEchoTag(payload, tag);
  EXPECT_EQ(QuotedProbeNumber(payload), 0x0102030405060708u);
  EXPECT_FALSE(QuotedProbeNumber(std::span(payload).first(kEchoTagSize - 1)));
}

TEST(TcpSegmentTest, OnlyTheAcknowledgementsOfTheSynAnswerIt) {
  struct Case {
    std::uint32_t isn, acknowledged;
    std::size_t data;
    bool answers;
  };
  for (const Case& c : std::vector<Case>{
           {1000, 1001, 50, true},        // a SYN-ACK that dropped the data
           {1000, 1051, 50, true},        // a reset for all the segment held
           {1000, 1000, 50, false},       // acknowledges nothing of ours
           {1000, 1050, 50, false},       // one short
           {0xFFFFFFFF, 0, 0, true},      // round past the top
           {0xFFFFFFF0, 0x11, 32, true},  // the data past the top
           {1000, 1001 ^ 0x5A5A5A5A, 0, false},
       }) {
    EXPECT_EQ(AcknowledgesSyn(c.acknowledged, c.isn, c.data), c.answers)
        << c.isn << " " << c.acknowledged;
  }
}

TEST(ProbeProtocolTest, NamesReadBackAndSizesLineUp) {
  for (const ProbeProtocol protocol :
       {ProbeProtocol::kIcmp, ProbeProtocol::kUdp, ProbeProtocol::kTcp}) {
    EXPECT_EQ(ProtocolNamed(ProtocolName(protocol)), protocol);
  }
  EXPECT_FALSE(ProtocolNamed("sctp"));
  EXPECT_FALSE(ProtocolNamed("UDP "));
  // A TCP probe's datagram is as large as an echo's of the same payload size.
  EXPECT_EQ(kTcpHeaderSize + TcpDataBytes(56), kCountedTransportHeader + 56);
}

}  // namespace
}  // namespace quarnel
