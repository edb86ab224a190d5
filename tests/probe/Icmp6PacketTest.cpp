// ICMPv6 messages as ping and raw ICMPv6 sockets hand them over: which are
// about our echo, with what status, and that nothing malformed is believed
// or read past its end.
#include "probe/Icmp6Packet.h"

#include <gtest/gtest.h>

#include "Packet6Bytes.h"
#include "probe/IcmpApi.h"

namespace quarnel {
namespace {

using namespace test;

// Hand-built ICMPv6 messages, starting at the ICMPv6 header, are judged by ParseIcmp6Message
// against one sent request, kSent. A reply has to match its source, identifier, sequence and
// cookie; an error may come from a router, so it is tied to the request through the IPv6 packet it
// quotes. The tests first show what is accepted and with which data, status or MTU, then change
// such messages in small ways and expect kIgnore with the result fields left at zero.
const Bytes kCookie{std::byte{0xC0}, std::byte{0x0C}, std::byte{0x1E}, std::byte{0x55}};
// This has to stay below kCookie, because constants in one file are initialized in the order they
// are defined.
const SentEcho6 kSent{V6("2001:2:0:2::2"), 0x1234, 7, kCookie};
const Ip6Bytes kServer = V6("2001:2:0:2::2");
const Ip6Bytes kRouter = V6("2001:2:0:1::1");

// The size is the filler plus the 4 cookie bytes, so Payload(24) is 28 bytes long.
Bytes Payload(std::size_t filler) {
  return Concat(kCookie, Bytes(filler, std::byte{0xA5}));
}

// Our request as the kernel sent it, quoted with its IPv6 header.
Bytes OurQuotedRequest() {
  // The result is 76 bytes: 40 of IPv6 header, 8 of ICMPv6 header and 28 of payload. The cuts at
  // 39, 47 and 49 further down rely on this layout.
  return Datagram6("2001:2:0:1::2", "2001:2:0:2::2", Echo6(128, 0x1234, 7, Payload(24)));
}

TEST(BuildEcho6Request, LaysOutTypeNumbersAndPayloadAndLeavesTheChecksumToTheKernel) {
  const Bytes payload = Payload(3);
  // Identifier and sequence consist of four different bytes, so a swapped byte order or swapped
  // fields would show in the comparison.
  const Bytes request = BuildEcho6Request(0xBEEF, 0x0102, payload);
  ASSERT_EQ(request.size(), kIcmp6HeaderSize + payload.size());
  EXPECT_EQ(request, Echo6(128, 0xBEEF, 0x0102, payload));
  // The matcher used for quotes must recognize what the builder makes, here with the identifier
  // and sequence of kSent.
  EXPECT_TRUE(QuotesOurEcho6Request(BuildEcho6Request(0x1234, 7, payload), kSent));
  EXPECT_EQ(BuildEcho6Request(1, 2, {}).size(), kIcmp6HeaderSize);
}

TEST(ParseIcmp6Message, OurReplyGivesItsDataWhateverItsLength) {
  for (const std::size_t filler : {std::size_t{0}, std::size_t{1}, std::size_t{1452}}) {
    const Bytes reply = Echo6(129, 0x1234, 7, Payload(filler));
    const ParsedIcmp6 parsed = ParseIcmp6Message(reply, kServer, kSent);
    ASSERT_EQ(parsed.verdict, PacketVerdict::kReply) << filler;
    EXPECT_EQ(parsed.type, 129);
    EXPECT_EQ(parsed.data_offset, kIcmp6HeaderSize);
    // The cookie counts as echo data: a filler of 1452 gives 1456 bytes, starting right after the
    // header.
    EXPECT_EQ(parsed.data_size, kCookie.size() + filler);
  }
  // Without a cookie to check, any payload will do, none included.
  const SentEcho6 no_cookie{kSent.destination, 0x1234, 7, {}};
  EXPECT_EQ(ParseIcmp6Message(Echo6(129, 0x1234, 7), kServer, no_cookie).verdict,
            PacketVerdict::kReply);
}

TEST(ParseIcmp6Message, RepliesThatAreNotOursAreIgnored) {
  Bytes wrong_cookie = Echo6(129, 0x1234, 7, Payload(8));
  // One flipped bit in the second cookie byte (0x0C becomes 0x0D) is enough to disown the reply.
  wrong_cookie[kIcmp6HeaderSize + 1] ^= std::byte{1};
  Bytes nonzero_code = Echo6(129, 0x1234, 7, Payload(8));
  nonzero_code[1] = std::byte{1};
  // Most cases spoil a single property of a good reply. The one from another host is byte for byte
  // acceptable and fails only by its source; the short cookie has 3 of its 4 bytes, and the short
  // header 7 of 8.
  const struct {
    const char* what;
    Bytes message;
    Ip6Bytes source;
  } cases[] = {
      {"foreign identifier", Echo6(129, 0x1235, 7, Payload(8)), kServer},
      {"foreign sequence", Echo6(129, 0x1234, 8, Payload(8)), kServer},
      {"a late reply to the previous sequence", Echo6(129, 0x1234, 6, Payload(8)), kServer},
      {"wrong cookie", wrong_cookie, kServer},
      {"cookie cut short", Echo6(129, 0x1234, 7, Head(kCookie, kCookie.size() - 1)), kServer},
      {"from another host", Echo6(129, 0x1234, 7, Payload(8)), kRouter},
      {"nonzero code", nonzero_code, kServer},
      {"our own request looped back", Echo6(128, 0x1234, 7, Payload(8)), kServer},
      {"neighbour solicitation", Icmp6(135, 0, 0, Bytes(16)), kServer},
      {"header cut short", Head(Echo6(129, 0x1234, 7), kIcmp6HeaderSize - 1), kServer},
      {"empty", {}, kServer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ParsedIcmp6 parsed = ParseIcmp6Message(c.message, c.source, kSent);
    EXPECT_EQ(parsed.verdict, PacketVerdict::kIgnore);
    EXPECT_EQ(parsed.data_size, 0u);
  }
}

TEST(ParseIcmp6Message, ErrorsQuotingOurRequestMapToTheirIcmpKinsStatus) {
  // For type 1 only codes 0 and 4 have a status of their own; every other code listed, even the
  // unassigned 200, falls back to host unreachable. Types 2, 3 and 4 give one status each for the
  // codes tried.
  const struct {
    std::uint8_t type, code;
    std::int32_t status;
  } cases[] = {
      {1, 0, IP_DEST_NET_UNREACHABLE},     // no route
      {1, 1, IP_DEST_HOST_UNREACHABLE},    // administratively prohibited
      {1, 2, IP_DEST_HOST_UNREACHABLE},    // beyond the scope of the source
      {1, 3, IP_DEST_HOST_UNREACHABLE},    // address unreachable
      {1, 4, IP_DEST_PORT_UNREACHABLE},    // port unreachable
      {1, 5, IP_DEST_HOST_UNREACHABLE},    // source address failed policy
      {1, 6, IP_DEST_HOST_UNREACHABLE},    // reject route
      {1, 7, IP_DEST_HOST_UNREACHABLE},    // source routing header
      {1, 200, IP_DEST_HOST_UNREACHABLE},  // a code yet to come
      {2, 0, IP_PACKET_TOO_BIG},          {3, 0, IP_TTL_EXPIRED_TRANSIT},  // hop limit
      {3, 1, IP_TTL_EXPIRED_TRANSIT},                                      // reassembly
      {4, 0, IP_PARAM_PROBLEM},           {4, 1, IP_PARAM_PROBLEM},       {4, 2, IP_PARAM_PROBLEM},
  };
  for (const auto& c : cases) {
    // The braces widen the bytes to int, since a std::uint8_t would be streamed as a character.
    SCOPED_TRACE(testing::Message() << int{c.type} << "/" << int{c.code});
    // The source is the router and not the request's destination, so it is the quote that makes
    // the error ours.
    const ParsedIcmp6 parsed =
        ParseIcmp6Message(Icmp6(c.type, c.code, 0, OurQuotedRequest()), kRouter, kSent);
    ASSERT_EQ(parsed.verdict, PacketVerdict::kError);
    EXPECT_EQ(parsed.status, c.status);
    EXPECT_EQ(parsed.type, c.type);
    EXPECT_EQ(parsed.code, c.code);
    // The quoted packet is evidence only and is not handed on as echo data.
    EXPECT_EQ(parsed.data_size, 0u);
  }
}

TEST(ParseIcmp6Message, PacketTooBigCarriesItsMtuAsSent) {
  // The parser passes on the full 32-bit field without judging it, so even 0 comes through;
  // whether an MTU can be true is a separate question, which NextHopMtuCounts answers.
  for (const std::uint32_t mtu : {1400u, 1280u, 0u, 0xFFFFFFFFu}) {
    const ParsedIcmp6 parsed =
        ParseIcmp6Message(Icmp6(2, 0, mtu, OurQuotedRequest()), kRouter, kSent);
    ASSERT_EQ(parsed.verdict, PacketVerdict::kError);
    EXPECT_EQ(parsed.info, mtu);
  }
}

TEST(ParseIcmp6Message, QuotesOfAFirstFragmentOrPastExtensionHeadersAreOurs) {
  const Bytes request = Echo6(128, 0x1234, 7, Payload(24));
  Bytes first_fragment(8);  // next header ICMPv6, offset 0, more fragments
  first_fragment[0] = std::byte{58};
  // The upper 13 bits of this field are the offset and the lowest bit says that more fragments
  // follow, so 0x0001 is a first fragment, the one that holds the ICMPv6 header.
  Put16(first_fragment, 2, 0x0001);
  Bytes hop_by_hop(8);  // next header fragment, 8 bytes of padding options
  hop_by_hop[0] = std::byte{44};
  // Option type 1 with length 4 covers 2 + 4 bytes, which together with the 2 bytes of the
  // extension header fills all 8.
  hop_by_hop[2] = std::byte{1};
  hop_by_hop[3] = std::byte{4};
  const Bytes fragmented =
      Datagram6("2001:2:0:1::2", "2001:2:0:2::2", Concat(first_fragment, request), 44);
  // The headers chain by number: 0 in the IPv6 header announces hop-by-hop, its 44 the fragment
  // header, and that one's 58 ICMPv6.
  const Bytes both = Datagram6("2001:2:0:1::2", "2001:2:0:2::2",
                               Concat(hop_by_hop, Concat(first_fragment, request)), 0);
  for (const Bytes& quote : {fragmented, both}) {
    EXPECT_EQ(ParseIcmp6Message(Icmp6(2, 0, 1400, quote), kRouter, kSent).verdict,
              PacketVerdict::kError);
  }
}

TEST(ParseIcmp6Message, ErrorsThatDoNotQuoteOurRequestAreIgnored) {
  const Bytes request = Echo6(128, 0x1234, 7, Payload(24));
  Bytes later_fragment(8);
  later_fragment[0] = std::byte{58};
  // The offset is kept in units of 8 in the upper 13 bits, so the field reads directly as 1232
  // bytes, with the last bit clear. The bytes placed after it do look like our request, so only
  // the offset can rule the quote out.
  Put16(later_fragment, 2, 1232);  // offset 154 * 8: no ICMPv6 header follows
  Bytes version4 = OurQuotedRequest();
  // Only the version changes from 6 to 4; everything after the first byte still matches.
  version4[0] = std::byte{0x40};
  Bytes long_extension(8);
  long_extension[0] = std::byte{58};
  // The length byte counts units of 8 bytes beyond the first, hence (200 + 1) * 8.
  long_extension[1] = std::byte{200};  // 1608 bytes, past the quote's end
  Bytes long_chain;
  for (int i = 0; i < 5; ++i) {
    Bytes options(8);
    // Four headers announce another of type 60 and the fifth announces ICMPv6, so the chain is
    // well formed and leads to our request. It is refused for its number of headers, while the
    // chain of two in the previous test is accepted.
    options[0] = static_cast<std::byte>(i < 4 ? 60 : 58);
    long_chain = Concat(long_chain, options);
  }
  const Bytes quoted = OurQuotedRequest();
  // The cut at 49 leaves 1 of the 4 cookie bytes: a part that matches is not enough. The UDP case
  // quotes the very bytes of our request and differs only in next header 17. The last two cases
  // carry a perfect quote, so the message type alone decides.
  const struct {
    const char* what;
    Bytes message;
  } cases[] = {
      {"foreign identifier",
       Icmp6(1, 3, 0,
             Datagram6("2001:2:0:1::2", "2001:2:0:2::2", Echo6(128, 0x9999, 7, Payload(8))))},
      {"foreign sequence",
       Icmp6(3, 0, 0,
             Datagram6("2001:2:0:1::2", "2001:2:0:2::2", Echo6(128, 0x1234, 8, Payload(8))))},
      {"another destination",
       Icmp6(3, 0, 0,
             Datagram6("2001:2:0:1::2", "2001:2:0:9::1", Echo6(128, 0x1234, 7, Payload(8))))},
      {"someone's echo reply quoted",
       Icmp6(1, 3, 0,
             Datagram6("2001:2:0:1::2", "2001:2:0:2::2", Echo6(129, 0x1234, 7, Payload(8))))},
      {"quoted cookie differs",
       Icmp6(1, 3, 0,
             Datagram6("2001:2:0:1::2", "2001:2:0:2::2", Echo6(128, 0x1234, 7, Bytes(8))))},
      {"quote cut inside the cookie", Icmp6(2, 0, 1400, Head(quoted, 49))},
      {"quote cut inside the ICMPv6 header", Icmp6(2, 0, 1400, Head(quoted, 47))},
      {"quote cut inside the IPv6 header", Icmp6(2, 0, 1400, Head(quoted, 39))},
      {"no quote", Icmp6(2, 0, 1400)},
      {"not an IPv6 header", Icmp6(2, 0, 1400, version4)},
      {"a later fragment",
       Icmp6(2, 0, 1400,
             Datagram6("2001:2:0:1::2", "2001:2:0:2::2", Concat(later_fragment, request), 44))},
      {"an extension header longer than the quote",
       Icmp6(2, 0, 1400,
             Datagram6("2001:2:0:1::2", "2001:2:0:2::2", Concat(long_extension, request), 60))},
      {"five extension headers, more than any request of ours has",
       Icmp6(2, 0, 1400,
             Datagram6("2001:2:0:1::2", "2001:2:0:2::2", Concat(long_chain, request), 60))},
      {"a quoted UDP datagram",
       Icmp6(1, 4, 0, Datagram6("2001:2:0:1::2", "2001:2:0:2::2", request, 17))},
      {"an unknown error type quoting our request", Icmp6(5, 0, 0, quoted)},
      {"an informational type quoting our request", Icmp6(137, 0, 0, quoted)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The router is the source again, as in the accepted errors, so the source does not explain a
    // refusal.
    const ParsedIcmp6 parsed = ParseIcmp6Message(c.message, kRouter, kSent);
    EXPECT_EQ(parsed.verdict, PacketVerdict::kIgnore);
    EXPECT_EQ(parsed.status, 0);
  }
}

}  // namespace
}  // namespace quarnel
