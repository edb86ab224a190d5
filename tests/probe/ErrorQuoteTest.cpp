// Whether an error is believed: the checksum of a request as it left (IPv4,
// and ICMPv6 with its pseudo-header), the quote that must agree with it, and
// the next-hop MTUs that can be true.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "Packet6Bytes.h"
#include "PacketBytes.h"
#include "TestAddress.h"
#include "probe/packet/EchoChecksum.h"
#include "probe/packet/EchoPayload.h"
#include "probe/receive/ErrorQuote.h"
#include "probe/receive/ReceivedIcmp.h"

namespace quarnel {
namespace {

using namespace test;

// A fixed cookie keeps the tags, and with them the checksums, the same in every run.
const EchoCookie kCookie{std::byte{0xC0}, std::byte{0x0C}, std::byte{0x1E}, std::byte{0x55},
                         std::byte{0x01}, std::byte{0x02}, std::byte{0x03}, std::byte{0x04}};

// An echo request as the engine builds it: tagged payload, checksum zero.
Bytes Request(std::uint8_t type, std::uint16_t identifier, std::uint16_t sequence,
              std::size_t payload_size, std::uint64_t probe) {
  // The bytes start at zero, so the code and the checksum field stay zero unless a test fills them
  // in.
  Bytes message(kIcmpHeaderSize + payload_size);
  message[0] = static_cast<std::byte>(type);
  Put16(message, 4, identifier);
  Put16(message, 6, sequence);
  WriteEchoTag(std::span<std::byte>(message).subspan(kIcmpHeaderSize), MakeEchoTag(kCookie, probe));
  return message;
}

TEST(EchoChecksum, TheSumOfTheSentBytesGivesTheChecksumThatReceiversCheck) {
  // IPv4: the message with its checksum in place sums to zero.
  for (std::size_t size : {0, 3, 16, 17, 1372}) {
    SCOPED_TRACE(size);
    Bytes message = Request(8, 0xBEEF, 0x1234, size, 77);
    // The sum is taken while the checksum field is still zero, then its complement goes into that
    // field. Summed again, the message yields 0xFFFF, whose complement is the 0 expected below.
    Put16(message, 2, FinishChecksum(OnesComplementSum(message)));
    EXPECT_EQ(InternetChecksum(message), 0);
  }
  // ICMPv6: the same over the pseudo-header that the receiver builds from
  // the IPv6 header (source, destination, length, next header 58).
  const IpAddress from = Address("2001:2:0:11::2");
  const IpAddress to = Address("2001:2:0:14::2");
  for (std::size_t size : {0, 16, 1352}) {
    SCOPED_TRACE(size);
    Bytes message = Request(128, 0xBEEF, 0x1234, size, 77);
    // The sum covers the message alone; addresses, length and next header are added by
    // Icmp6Checksum. The test builds the same pseudo-header by hand to check that.
    Put16(message, 2, Icmp6Checksum(from, to, message.size(), OnesComplementSum(message)));
    Bytes pseudo(40);
    std::memcpy(pseudo.data(), from.bytes.data(), 16);
    std::memcpy(pseudo.data() + 16, to.bytes.data(), 16);
    // The length is a 32-bit field at offset 32. Writing its lower half at 34 is enough, as the
    // longest message here is 1352 + 8 = 1360 bytes; offsets 36 to 38 are zero by definition.
    Put16(pseudo, 34, static_cast<std::uint16_t>(message.size()));
    pseudo[39] = std::byte{58};
    EXPECT_EQ(InternetChecksum(Concat(pseudo, message)), 0);
  }
}

TEST(ErrorQuote, OnlyAQuoteOfWhatWasSentCounts) {
  // A blind forger knows identifier and sequence but not the cookie: its
  // 8-byte quote carries the checksum of an all-zero payload.
  const std::size_t payload = 1372;
  const Bytes sent_bytes = Request(8, 0xBEEF, 0x1234, payload, 77);
  Bytes zero_payload(sent_bytes.size());
  // Only the ICMP header is copied. The payload stays zero and so lacks the tag, which is the part
  // that depends on the cookie.
  std::copy_n(sent_bytes.begin(), kIcmpHeaderSize, zero_payload.begin());
  const std::uint16_t forged = FinishChecksum(OnesComplementSum(zero_payload));
  // The length kept is that of the whole datagram: 1372 + 8 of ICMP header + 20 of IP header =
  // 1400.
  const SentRequest sent{IpAddress::V4(inet_addr("198.18.14.2")), payload + 28,
                         FinishChecksum(OnesComplementSum(sent_bytes))};
  // If both checksums happened to be equal, the rows with the forged one would prove nothing.
  ASSERT_NE(forged, sent.checksum);
  const IpAddress other = IpAddress::V4(inet_addr("198.18.14.3"));
  struct Case {
    const char* what;
    RequestQuote quote;
    bool agrees;
  };
  // A length that is absent is not held against a quote, but one that is present must match
  // exactly: 1380, the ICMP message without its IP header, is refused. The mapped IPv6 form of the
  // right address is refused as well, since the family is part of the comparison.
  const Case cases[] = {
      {"the whole quote of a router", {sent.destination, payload + 28, sent.checksum}, true},
      {"an error-queue quote: no length", {sent.destination, std::nullopt, sent.checksum}, true},
      {"the all-zero payload's checksum", {sent.destination, payload + 28, forged}, false},
      {"... in a quote of 8 bytes", {sent.destination, std::nullopt, forged}, false},
      {"another quoted length", {sent.destination, 1000 + 28, sent.checksum}, false},
      {"the length less the IP header", {sent.destination, payload + 8, sent.checksum}, false},
      {"another destination", {other, payload + 28, sent.checksum}, false},
      {"an IPv6 destination", {Address("::ffff:198.18.14.2"), std::nullopt, sent.checksum}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(QuoteAgrees(c.quote, sent), c.agrees);
  }
}

TEST(ErrorQuote, ATooBigReportCountsOnlyWithAnMtuThatCanBeTrue) {
  struct Case {
    AddressFamily family;
    std::uint32_t mtu;
    std::size_t datagram;
    bool counts;
  };
  // Two bounds apply. The MTU must reach the minimum of its family, 68 for IPv4 and 1280 for IPv6,
  // and it must be below the datagram's size: 1499 can stop 1500 bytes, 1500 can't. Zero passes
  // for IPv4 alone.
  const Case cases[] = {
      {AddressFamily::kIPv4, 0, 1500, true},  // not told, as before RFC 1191
      {AddressFamily::kIPv4, 40, 1500, false},   {AddressFamily::kIPv4, 67, 1500, false},
      {AddressFamily::kIPv4, 68, 1500, true},    {AddressFamily::kIPv4, 576, 1500, true},
      {AddressFamily::kIPv4, 1499, 1500, true},  {AddressFamily::kIPv4, 1500, 1500, false},
      {AddressFamily::kIPv4, 9000, 1500, false}, {AddressFamily::kIPv6, 0, 1500, false},
      {AddressFamily::kIPv6, 229, 1500, false},  {AddressFamily::kIPv6, 1000, 1500, false},
      {AddressFamily::kIPv6, 1279, 1500, false}, {AddressFamily::kIPv6, 1280, 1500, true},
      {AddressFamily::kIPv6, 1280, 1280, false}, {AddressFamily::kIPv6, 1499, 1500, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mtu) + " for " + std::to_string(c.datagram) +
                 (c.family == AddressFamily::kIPv4 ? " over IPv4" : " over IPv6"));
    EXPECT_EQ(NextHopMtuCounts(c.family, c.mtu, c.datagram), c.counts);
  }
}

TEST(ErrorQuote, AnIpv4ErrorHandsOverTheQuotedLengthAndChecksum) {
  Bytes request = Request(8, 0xBEEF, 0x1234, 1372, 77);
  Put16(request, 2, FinishChecksum(OnesComplementSum(request)));
  // The quote ends after the 8 bytes of ICMP header, so nothing of the tagged payload comes back
  // and the checksum is the only trace of it.
  const Bytes quoted = Concat(Ip("198.18.11.2", "198.18.14.2", request.size()), Head(request, 8));
  const Bytes error = Datagram("198.18.12.2", "198.18.11.2", Icmp(3, 4, 0, 1400, quoted));
  const ReceivedIcmp received = ReadReceivedIcmp(error, PacketFraming::kIpHeader);
  ASSERT_EQ(received.kind, ReceivedIcmpKind::kError);
  // This is the total length in the quoted IP header, 20 + 8 + 1372, and not the number of bytes
  // that were actually quoted, which is 28.
  EXPECT_EQ(received.quoted_total_length, 1400);
  // The expected value is worked out afresh from a request whose checksum field is zero, because
  // summing the finished one would give a different result.
  EXPECT_EQ(received.quoted_checksum,
            FinishChecksum(OnesComplementSum(Request(8, 0xBEEF, 0x1234, 1372, 77))));
  EXPECT_EQ(received.quoted_destination, inet_addr("198.18.14.2"));
  // An error carries no echo payload of its own, and the quoted bytes must not be passed off as
  // one.
  EXPECT_TRUE(received.echo_data.empty());
}

}  // namespace
}  // namespace quarnel
