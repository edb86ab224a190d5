// What a received packet says about our echo: replies, errors that quote our
// request, and everything else that a raw or ping socket may hand over.
#include "probe/IcmpPacket.h"

#include <gtest/gtest.h>

#include "PacketBytes.h"
#include "rules/IcmpStatusCodes.h"

namespace quarnel {
namespace {

using namespace test;

const SentEcho kSent{inet_addr("198.18.2.2"), 0x1234, 7};
const Bytes kPayload{std::byte{1}, std::byte{2}, std::byte{3}, std::byte{4}, std::byte{5}};

TEST(InternetChecksum, MatchesTheWorkedExampleAndVerifiesToZero) {
  // RFC 1071, section 3: the sum of these words is 0xddf2.
  const Bytes words{std::byte{0x00}, std::byte{0x01}, std::byte{0xf2}, std::byte{0x03},
                    std::byte{0xf4}, std::byte{0xf5}, std::byte{0xf6}, std::byte{0xf7}};
  EXPECT_EQ(InternetChecksum(words), 0xFFFF - 0xddf2);
  // An odd length pads with a zero byte.
  EXPECT_EQ(InternetChecksum(Bytes{std::byte{0x01}}), 0xFEFF);
}

TEST(BuildEchoRequest, CarriesOurNumbersThePayloadAndAValidChecksum) {
  const Bytes request = BuildEchoRequest(0x1234, 7, kPayload);
  ASSERT_EQ(request.size(), kIcmpHeaderSize + kPayload.size());
  EXPECT_EQ(request[0], std::byte{8});
  EXPECT_EQ(request[1], std::byte{0});
  EXPECT_EQ(request[4], std::byte{0x12});
  EXPECT_EQ(request[5], std::byte{0x34});
  EXPECT_EQ(request[7], std::byte{7});
  EXPECT_EQ(InternetChecksum(request), 0);
  EXPECT_TRUE(QuotesOurRequest(request, kSent));
  EXPECT_EQ(BuildEchoRequest(1, 1, {}).size(), kIcmpHeaderSize);
}

TEST(ParseReceivedPacket, TakesOurReplyWithItsDataAndHeaderFields) {
  const Bytes packet = Datagram("198.18.2.2", "198.18.1.2", Icmp(0, 0, 0x1234, 7, kPayload));
  const ParsedPacket parsed = ParseReceivedPacket(packet, PacketFraming::kIpHeader, kSent);
  ASSERT_EQ(parsed.verdict, PacketVerdict::kReply);
  EXPECT_TRUE(parsed.has_ip_header);
  EXPECT_EQ(parsed.source, kSent.destination);
  EXPECT_EQ(parsed.ttl, 61);
  EXPECT_EQ(parsed.tos, 0x10);
  EXPECT_TRUE(parsed.dont_fragment);
  EXPECT_EQ(parsed.data_offset, 28u);
  ASSERT_EQ(parsed.data_size, kPayload.size());
  EXPECT_EQ(packet[parsed.data_offset], std::byte{1});

  // IP options move the ICMP message along.
  const Bytes with_options =
      Datagram("198.18.2.2", "198.18.1.2", Icmp(0, 0, 0x1234, 7, kPayload), 7);
  const ParsedPacket moved = ParseReceivedPacket(with_options, PacketFraming::kIpHeader, kSent);
  ASSERT_EQ(moved.verdict, PacketVerdict::kReply);
  EXPECT_EQ(moved.data_offset, 36u);
}

TEST(ParseReceivedPacket, PingSocketsHandOverTheIcmpMessageAlone) {
  const ParsedPacket parsed =
      ParseReceivedPacket(Icmp(0, 0, 0x1234, 7, kPayload), PacketFraming::kIcmpOnly, kSent);
  ASSERT_EQ(parsed.verdict, PacketVerdict::kReply);
  EXPECT_FALSE(parsed.has_ip_header);
  EXPECT_EQ(parsed.data_offset, kIcmpHeaderSize);
  EXPECT_EQ(parsed.data_size, kPayload.size());

  // An empty echo is still a reply.
  const ParsedPacket empty =
      ParseReceivedPacket(Icmp(0, 0, 0x1234, 7), PacketFraming::kIcmpOnly, kSent);
  EXPECT_EQ(empty.verdict, PacketVerdict::kReply);
  EXPECT_EQ(empty.data_size, 0u);
}

Bytes Corrupted(Bytes bytes, std::size_t at, std::byte value) {
  bytes[at] = value;
  return bytes;
}

Bytes Truncated(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

TEST(ParseReceivedPacket, IgnoresWhatIsNotOurReply) {
  const Bytes reply = Datagram("198.18.2.2", "198.18.1.2", Icmp(0, 0, 0x1234, 7, kPayload));
  struct Case {
    const char* what;
    Bytes packet;
    PacketFraming framing = PacketFraming::kIpHeader;
  };
  const Case cases[] = {
      {"empty", {}},
      {"IP header cut short", Truncated(reply, 19)},
      {"ICMP header cut short", Truncated(reply, 27)},
      {"data cut short, so the checksum fails", Truncated(reply, 30)},
      {"IHL below 5", Corrupted(reply, 0, std::byte{0x44})},
      {"IHL beyond the packet", Corrupted(reply, 0, std::byte{0x4F})},
      {"not IPv4", Corrupted(reply, 0, std::byte{0x65})},
      {"not ICMP", Concat(Ip("198.18.2.2", "198.18.1.2", 8, 17), Icmp(0, 0, 0x1234, 7))},
      {"bad checksum", Corrupted(reply, 30, std::byte{0x77})},
      {"our own request, seen on loopback",
       Datagram("198.18.1.2", "198.18.2.2", Icmp(8, 0, 0x1234, 7, kPayload))},
      {"foreign identifier", Datagram("198.18.2.2", "198.18.1.2", Icmp(0, 0, 0x4321, 7))},
      {"foreign sequence", Datagram("198.18.2.2", "198.18.1.2", Icmp(0, 0, 0x1234, 8))},
      {"reply with a non-zero code", Datagram("198.18.2.2", "198.18.1.2", Icmp(0, 1, 0x1234, 7))},
      {"timestamp reply", Datagram("198.18.2.2", "198.18.1.2", Icmp(14, 0, 0x1234, 7))},
      {"ping socket, foreign identifier", Icmp(0, 0, 0x4321, 7), PacketFraming::kIcmpOnly},
      {"ping socket, cut short", Truncated(Icmp(0, 0, 0x1234, 7), 7), PacketFraming::kIcmpOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParseReceivedPacket(c.packet, c.framing, kSent).verdict, PacketVerdict::kIgnore);
  }
}

// A router or NAT may rewrite the reply's source: the reply is still ours by
// its numbers and the cookie that its data echoes, on either framing.
TEST(ParseReceivedPacket, OursByNumbersAndCookieFromWhateverAddress) {
  SentEcho sent = kSent;
  for (std::size_t at = 0; at < kCookieSize; ++at)
    sent.cookie[at] = static_cast<std::byte>(0xC0 + at);
  sent.cookie_size = kCookieSize;
  const Bytes cookie(sent.cookie.begin(), sent.cookie.end());
  const Bytes data = Concat(cookie, kPayload);
  Bytes foreign_cookie = data;
  foreign_cookie[kCookieSize - 1] ^= std::byte{1};
  SentEcho short_sent = sent;  // a 3-byte payload carries 3 cookie bytes
  short_sent.cookie_size = CookieBytesFor(3);

  struct Case {
    const char* what;
    Bytes packet;
    PacketFraming framing;
    const SentEcho& sent;
    bool ours;
  };
  const auto raw = [](const char* from, const Bytes& body) {
    return Datagram(from, "198.18.1.2", Icmp(0, 0, 0x1234, 7, body));
  };
  const auto ping = [](const Bytes& body) { return Icmp(0, 0, 0x1234, 7, body); };
  const Bytes three(cookie.begin(), cookie.begin() + 3);
  const Case cases[] = {
      {"raw, from the destination", raw("198.18.2.2", data), PacketFraming::kIpHeader, sent, true},
      {"raw, from another address", raw("198.18.2.9", data), PacketFraming::kIpHeader, sent, true},
      {"ping socket", ping(data), PacketFraming::kIcmpOnly, sent, true},
      {"raw, another cookie", raw("198.18.2.2", foreign_cookie), PacketFraming::kIpHeader, sent,
       false},
      {"ping socket, another cookie", ping(foreign_cookie), PacketFraming::kIcmpOnly, sent, false},
      {"data shorter than the cookie", ping(Bytes(cookie.begin(), cookie.begin() + 4)),
       PacketFraming::kIcmpOnly, sent, false},
      {"no data at all", raw("198.18.2.9", {}), PacketFraming::kIpHeader, sent, false},
      {"a short payload echoes what of the cookie fits", ping(three), PacketFraming::kIcmpOnly,
       short_sent, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ParsedPacket parsed = ParseReceivedPacket(c.packet, c.framing, c.sent);
    EXPECT_EQ(parsed.verdict, c.ours ? PacketVerdict::kReply : PacketVerdict::kIgnore);
    if (c.ours && parsed.has_ip_header) {
      std::uint32_t replier;
      std::memcpy(&replier, c.packet.data() + 12, sizeof replier);
      EXPECT_EQ(parsed.source, replier);
    }
  }
}

TEST(BuildEchoRequest, StampsAsMuchOfTheCookieAsThePayloadHolds) {
  const Bytes cookie{std::byte{0xAA}, std::byte{0xBB}, std::byte{0xCC}};
  const Bytes longer = BuildEchoRequest(1, 2, kPayload, cookie);
  EXPECT_EQ(Bytes(longer.begin() + kIcmpHeaderSize, longer.end()),
            (Bytes{std::byte{0xAA}, std::byte{0xBB}, std::byte{0xCC}, std::byte{4}, std::byte{5}}));
  const Bytes shorter = BuildEchoRequest(1, 2, Bytes(2), cookie);
  EXPECT_EQ(Bytes(shorter.begin() + kIcmpHeaderSize, shorter.end()),
            (Bytes{std::byte{0xAA}, std::byte{0xBB}}));
  EXPECT_EQ(InternetChecksum(longer), 0);
  EXPECT_EQ(CookieBytesFor(0), 0u);
  EXPECT_EQ(CookieBytesFor(3), 3u);
  EXPECT_EQ(CookieBytesFor(1472), kCookieSize);
}

// An ICMP error from the router, quoting the IP header of a request and its
// first 8 bytes (or more).
Bytes ErrorQuoting(std::uint8_t type, std::uint8_t code, const Bytes& quoted_request,
                   const char* quoted_destination = "198.18.2.2", std::uint8_t quoted_ihl = 5) {
  const Bytes quote = Concat(
      Ip("198.18.1.2", quoted_destination, quoted_request.size(), 1, quoted_ihl), quoted_request);
  return Datagram("198.18.1.1", "198.18.1.2", Icmp(type, code, 0, 1400, quote));
}

TEST(ParseReceivedPacket, ErrorsThatQuoteOurRequestEndTheEcho) {
  const Bytes ours = BuildEchoRequest(0x1234, 7, kPayload);
  struct Case {
    std::uint8_t type, code;
    std::int32_t status;
  };
  for (const Case c : {Case{3, 4, IP_PACKET_TOO_BIG}, Case{3, 1, IP_DEST_HOST_UNREACHABLE},
                       Case{3, 0, IP_DEST_NET_UNREACHABLE}, Case{11, 0, IP_TTL_EXPIRED_TRANSIT},
                       Case{12, 0, IP_PARAM_PROBLEM}}) {
    SCOPED_TRACE(testing::Message() << int{c.type} << "/" << int{c.code});
    const ParsedPacket parsed =
        ParseReceivedPacket(ErrorQuoting(c.type, c.code, ours), PacketFraming::kIpHeader, kSent);
    ASSERT_EQ(parsed.verdict, PacketVerdict::kError);
    EXPECT_EQ(parsed.status, c.status);
    EXPECT_EQ(parsed.source, inet_addr("198.18.1.1"));
  }
  // The quote may stop right after the request's ICMP header, and the quoted
  // IP header may carry options.
  EXPECT_EQ(ParseReceivedPacket(ErrorQuoting(3, 1, Truncated(ours, 8), "198.18.2.2", 6),
                                PacketFraming::kIpHeader, kSent)
                .verdict,
            PacketVerdict::kError);
}

TEST(ParseReceivedPacket, ErrorsAboutOtherPacketsAreIgnored) {
  const Bytes ours = BuildEchoRequest(0x1234, 7, kPayload);
  Bytes bad_quoted_ihl = ErrorQuoting(3, 1, ours);
  bad_quoted_ihl[28] = std::byte{0x4F};  // quoted IHL runs past the end
  Put16(bad_quoted_ihl, 22, 0);
  Put16(bad_quoted_ihl, 22, InternetChecksum(std::span(bad_quoted_ihl).subspan(20)));
  struct Case {
    const char* what;
    Bytes packet;
  };
  const Case cases[] = {
      {"someone else's echo", ErrorQuoting(3, 1, BuildEchoRequest(0x4321, 7, kPayload))},
      {"our identifier, other sequence", ErrorQuoting(3, 1, BuildEchoRequest(0x1234, 6, {}))},
      {"our numbers to another destination", ErrorQuoting(3, 1, ours, "198.18.2.3")},
      {"a quoted reply, not a request", ErrorQuoting(3, 1, Icmp(0, 0, 0x1234, 7))},
      {"quote cut inside the ICMP header", ErrorQuoting(3, 1, Truncated(ours, 7))},
      {"quoted IHL beyond the quote", bad_quoted_ihl},
      {"redirect: the request was forwarded", ErrorQuoting(5, 1, ours)},
      {"source quench", ErrorQuoting(4, 0, ours)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ParseReceivedPacket(c.packet, PacketFraming::kIpHeader, kSent).verdict,
              PacketVerdict::kIgnore);
  }
}

}  // namespace
}  // namespace quarnel
