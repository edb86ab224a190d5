// What the echo engine reads off the wire before it matches anything to a
// probe: the payload tag, received ICMP and ICMPv6 messages, and error-queue
// entries of either family.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "ControlBytes.h"
#include "Packet6Bytes.h"
#include "PacketBytes.h"
#include "probe/packet/EchoPayload.h"
#include "probe/packet/Icmp6Status.h"
#include "probe/receive/ErrorQueueReport.h"
#include "probe/receive/ReceivedIcmp.h"

namespace quarnel {
namespace {

using namespace test;

// Eight bytes that all differ, so a cookie copied in another order or from another offset shows up
// in the comparisons.
const EchoCookie kCookie{std::byte{0xC0}, std::byte{0x0C}, std::byte{0x1E}, std::byte{0x55},
                         std::byte{0x01}, std::byte{0x02}, std::byte{0x03}, std::byte{0x04}};

// A payload of `size` bytes as the engine sends it for probe `probe`.
Bytes TaggedPayload(std::uint64_t probe, std::size_t size) {
  // The rest of the payload stays zero. Where size is below the tag's 16 bytes the tag is cut: a
  // size of 3 holds the first three cookie bytes.
  Bytes payload(size);
  WriteEchoTag(payload, MakeEchoTag(kCookie, probe));
  return payload;
}

TEST(EchoTag, IsTheCookieThenTheProbeNumberBigEndian) {
  const EchoTag tag = MakeEchoTag(kCookie, 0x0102030405060708);
  EXPECT_TRUE(std::equal(kCookie.begin(), kCookie.end(), tag.begin()));
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(tag[kCookieSize + i], static_cast<std::byte>(i + 1));
  }
  // A short payload carries as much as fits, and nothing is written past it.
  Bytes small(5, std::byte{0xEE});
  WriteEchoTag(std::span<std::byte>(small.data(), 3), tag);
  EXPECT_EQ(small, (Bytes{kCookie[0], kCookie[1], kCookie[2], std::byte{0xEE}, std::byte{0xEE}}));
}

// The flag `complete` sets how strict the comparison is. True stands for a reply, which must have
// the sent length and agree in each byte. False stands for a quote, which may end anywhere and is
// compared only as far as it goes, so a quote without payload matches as well.
TEST(EchoTag, ARepliesOrAQuotesBytesMustAgreeWithWhatWasSentAsFarAsTheyGo) {
  // Size, tag, and the caller's bytes that follow the tag. With none of those, the bytes after the
  // tag count as zeros, which is why a 7 in byte 99 is refused below.
  const SentPayload sent{100, MakeEchoTag(kCookie, 42), {}};
  const Bytes whole = TaggedPayload(42, 100);
  const Bytes other_probe = TaggedPayload(43, 100);
  Bytes other_cookie = whole;
  other_cookie[0] ^= std::byte{1};
  Bytes late_byte = whole;
  late_byte[99] = std::byte{7};
  Bytes longer = whole;
  longer.push_back(std::byte{0});
  // The caller's own bytes after the tag, which a reply must echo too.
  Bytes given(100);
  given[20] = std::byte{0x5A};
  // The third value points into given and copies nothing, so given has to outlive sent_given
  // unchanged. The tag is therefore written into a copy, with_given.
  const SentPayload sent_given{100, MakeEchoTag(kCookie, given), PayloadBeyondTag(given, 100)};
  Bytes with_given = given;
  WriteEchoTag(with_given, sent_given.tag);
  const Bytes without_given = TaggedPayload(0, 100);
  const SentPayload empty{0, MakeEchoTag(kCookie, 42), {}};
  const SentPayload short_one{3, MakeEchoTag(kCookie, 42), {}};
  struct Case {
    const char* what;
    Bytes data;
    const SentPayload& sent;
    bool complete;
    bool carries;
  };
  // Probe numbers 42 and 43 differ in the last byte of the tag alone, byte 15. A quote of 16 bytes
  // still has that byte, so the other probe's is refused. A quote of 10 bytes shows the cookie and
  // two zero bytes of the number, which is enough to agree.
  const Case cases[] = {
      {"the whole reply", whole, sent, true, true},
      {"another probe's reply", other_probe, sent, true, false},
      {"another process's reply", other_cookie, sent, true, false},
      {"a reply that differs in its last byte", late_byte, sent, true, false},
      {"a reply one byte longer", longer, sent, true, false},
      {"a reply cut inside the tag", Head(whole, 10), sent, true, false},
      {"a reply cut after the tag", Head(whole, 99), sent, true, false},
      {"a quote cut inside the tag", Head(whole, 10), sent, false, true},
      {"a quote that differs past the tag", late_byte, sent, false, false},
      {"another probe's quote", Head(other_probe, 16), sent, false, false},
      {"a quote of no payload at all", {}, sent, false, true},
      {"the caller's bytes echoed", with_given, sent_given, true, true},
      {"the caller's bytes missing", without_given, sent_given, true, false},
      {"a payload shorter than the tag", TaggedPayload(42, 3), short_one, true, true},
      {"a short payload of another process", Head(other_cookie, 3), short_one, true, false},
      {"a short payload's reply with more data", TaggedPayload(42, 4), short_one, true, false},
      {"an empty payload", {}, empty, true, true},
      {"an empty payload's reply with data", TaggedPayload(42, 16), empty, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EchoesSentPayload(c.data, c.sent, c.complete), c.carries);
  }
  // The tag takes 16 bytes and the last byte that is not zero is number 20, so bytes 16 to 20 are
  // kept: five. With a payload of 20 bytes, number 20 falls outside and the four bytes left are
  // zeros, so nothing is kept.
  EXPECT_EQ(PayloadBeyondTag(given, 100).size(), 5u) << "up to the last byte that is not zero";
  EXPECT_TRUE(PayloadBeyondTag(given, 20).empty()) << "only what the payload holds";
}

// Zeros are skipped a word at a time: a last byte that is not zero counts
// wherever it lies against those words, and beyond it nothing does.
TEST(EchoMatching, WhatIsKeptOfAGivenPayloadEndsAtItsLastByteThatIsNotZero) {
  // Forty bytes past the tag make five 8-byte words, so both the end of the payload and the last
  // byte that counts take each position within a word.
  for (std::size_t length = kEchoTagSize; length <= kEchoTagSize + 40; ++length) {
    EXPECT_TRUE(PayloadBeyondTag(std::vector<std::byte>(length), length).empty()) << length;
    for (std::size_t last = kEchoTagSize; last < length; ++last) {
      std::vector<std::byte> given(length);
      given[last] = std::byte{0x5A};
      // A second such byte right after the tag catches a search that stops at the first byte that
      // is not zero. Where last is that same byte, the two merge to 0x5B and one byte is expected.
      given[kEchoTagSize] |= std::byte{0x01};
      const std::span<const std::byte> rest = PayloadBeyondTag(given, length);
      ASSERT_EQ(rest.size(), last - kEchoTagSize + 1) << length << " " << last;
      EXPECT_EQ(rest.data(), given.data() + kEchoTagSize);
    }
  }
}

TEST(EchoSequence, NumbersFollowEachOtherAcrossTheProcess) {
  const std::uint16_t first = NextEchoSequence();
  // The cast lets 65535 be followed by 0: without it the sum would be the int 65536, which no
  // sequence equals. The test also needs that nothing else in the process draws a number between
  // the two calls.
  EXPECT_EQ(NextEchoSequence(), static_cast<std::uint16_t>(first + 1));
}

TEST(ReadReceivedIcmp, AnEchoReplyWithItsNumbersDataAndHeaderFields) {
  const Bytes payload = TaggedPayload(1, 20);
  const Bytes reply = Icmp(0, 0, 0x1234, 7, payload);
  const Bytes datagram = Datagram("198.18.7.7", "198.18.1.2", reply);

  const ReceivedIcmp raw = ReadReceivedIcmp(datagram, PacketFraming::kIpHeader);
  ASSERT_EQ(raw.kind, ReceivedIcmpKind::kEchoReply);
  EXPECT_EQ(raw.identifier, 0x1234);
  EXPECT_EQ(raw.sequence, 7);
  EXPECT_EQ(Bytes(raw.echo_data.begin(), raw.echo_data.end()), payload);
  // 20 bytes of IP header and 8 of ICMP header come first. The data is a view into the datagram,
  // which has to outlive the result.
  EXPECT_EQ(raw.echo_data.data(), datagram.data() + 28);
  EXPECT_TRUE(raw.has_ip_header);
  // From whatever address the reply came: matching does not look at it.
  EXPECT_EQ(raw.source, inet_addr("198.18.7.7"));
  // This and the next two values are the ones the Datagram helper writes into its header, so a
  // change there has to be made here too.
  EXPECT_EQ(raw.ttl, 61);
  EXPECT_EQ(raw.tos, 0x10);
  EXPECT_TRUE(raw.dont_fragment);

  const ReceivedIcmp ping = ReadReceivedIcmp(reply, PacketFraming::kIcmpOnly);
  ASSERT_EQ(ping.kind, ReceivedIcmpKind::kEchoReply);
  EXPECT_FALSE(ping.has_ip_header);
  EXPECT_EQ(ping.echo_data.size(), payload.size());
}

TEST(ReadReceivedIcmp, AnErrorQuotingAnEchoRequestCarriesTheQuotedNumbersAndMtu) {
  const Bytes request = Icmp(8, 0, 0x1234, 7, TaggedPayload(1, 40));
  const Bytes quoted = Datagram("198.18.1.2", "198.18.2.2", request);
  // The MTU of a fragmentation-needed error lies in the two bytes where an echo has its sequence,
  // so 1400 is passed as the sequence. The result must take its identifier and sequence from the
  // quote (0x1234 and 7), not from these outer fields (0 and 1400).
  Bytes frag_needed = Icmp(3, 4, 0, 1400, quoted);
  const ReceivedIcmp error =
      ReadReceivedIcmp(Datagram("198.18.1.1", "198.18.1.2", frag_needed), PacketFraming::kIpHeader);
  ASSERT_EQ(error.kind, ReceivedIcmpKind::kError);
  EXPECT_EQ(error.type, 3);
  EXPECT_EQ(error.code, 4);
  EXPECT_EQ(error.identifier, 0x1234);
  EXPECT_EQ(error.sequence, 7);
  EXPECT_EQ(error.next_hop_mtu, 1400u);
  EXPECT_EQ(error.quoted_destination, inet_addr("198.18.2.2"));
  EXPECT_EQ(error.source, inet_addr("198.18.1.1"));
  EXPECT_EQ(error.echo_data.size(), 40u);

  // A quote of 8 bytes after the header, as RFC 792 allows: no payload.
  const Bytes short_quote = Datagram("198.18.1.2", "198.18.2.2", Head(request, 8));
  const ReceivedIcmp time_exceeded =
      ReadReceivedIcmp(Datagram("198.18.1.1", "198.18.1.2", Icmp(11, 0, 0, 0, short_quote)),
                       PacketFraming::kIpHeader);
  // The quoted request's checksum still covers the 40 bytes cut off, so it cannot be verified
  // against the quote; the error has to be read all the same.
  ASSERT_EQ(time_exceeded.kind, ReceivedIcmpKind::kError);
  EXPECT_TRUE(time_exceeded.echo_data.empty());
  EXPECT_EQ(time_exceeded.next_hop_mtu, 0u);
}

TEST(ReadReceivedIcmp, WhatIsNotAboutAnEchoRequestOrIsBrokenIsOther) {
  const Bytes request = Icmp(8, 0, 0x1234, 7, Bytes(16));
  const Bytes reply = Icmp(0, 0, 0x1234, 7, Bytes(16));
  Bytes corrupt = reply;
  corrupt.back() ^= std::byte{1};
  Bytes long_ihl = Datagram("198.18.2.2", "198.18.1.2", reply);
  long_ihl[0] = std::byte{0x4F};  // a 60-byte header in a 44-byte datagram
  // A 20-byte header naming protocol 17, then eight zero bytes: as long a quote as an echo request
  // would need, so its length is not what rules it out.
  Bytes quoted_udp = Ip("198.18.1.2", "198.18.2.2", 8, 17);
  quoted_udp.resize(28);
  struct Case {
    const char* what;
    Bytes packet;
    PacketFraming framing;
  };
  // The request cut to 6 bytes still has its identifier (bytes 4 and 5) but no sequence (bytes 6
  // and 7), so the error cannot be matched to a probe. The 8 bytes quoted in the test above are
  // the least that will do.
  const Case cases[] = {
      {"a bad checksum", Datagram("198.18.2.2", "198.18.1.2", corrupt), PacketFraming::kIpHeader},
      {"a header longer than the datagram", long_ihl, PacketFraming::kIpHeader},
      {"not ICMP", Concat(Ip("198.18.2.2", "198.18.1.2", 16, 17), reply), PacketFraming::kIpHeader},
      {"an echo request", Datagram("198.18.2.2", "198.18.1.2", request), PacketFraming::kIpHeader},
      {"an echo reply of another code", Icmp(0, 1, 0x1234, 7), PacketFraming::kIcmpOnly},
      {"an error quoting UDP", Datagram("198.18.1.1", "198.18.1.2", Icmp(3, 3, 0, 0, quoted_udp)),
       PacketFraming::kIpHeader},
      {"an error quoting a reply",
       Datagram("198.18.1.1", "198.18.1.2",
                Icmp(11, 0, 0, 0, Datagram("198.18.1.2", "198.18.2.2", reply))),
       PacketFraming::kIpHeader},
      {"an error quoting too little",
       Datagram("198.18.1.1", "198.18.1.2",
                Icmp(11, 0, 0, 0, Datagram("198.18.1.2", "198.18.2.2", Head(request, 6)))),
       PacketFraming::kIpHeader},
      {"a timestamp reply", Icmp(14, 0, 0x1234, 7, Bytes(12)), PacketFraming::kIcmpOnly},
      {"three bytes", Bytes(3), PacketFraming::kIcmpOnly},
      {"nothing", {}, PacketFraming::kIpHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadReceivedIcmp(c.packet, c.framing).kind, ReceivedIcmpKind::kOther);
  }
}

TEST(ReadReceivedIcmp6, AnEchoReplyAloneIsRead) {
  const Bytes payload = TaggedPayload(9, 30);
  // 513 is 0x0201, so swapped bytes would be read as 258.
  const Bytes message = Echo6(129, 0xBEEF, 513, payload);
  const ReceivedIcmp reply = ReadReceivedIcmp6(message);
  ASSERT_EQ(reply.kind, ReceivedIcmpKind::kEchoReply);
  EXPECT_EQ(reply.identifier, 0xBEEF);
  EXPECT_EQ(reply.sequence, 513);
  EXPECT_EQ(Bytes(reply.echo_data.begin(), reply.echo_data.end()), payload);
  EXPECT_FALSE(reply.has_ip_header);

  // In turn a request, an error, a reply with code 1 and a reply of 7 bytes, one short of its
  // header. Unlike ReadReceivedIcmp, this reader does not report errors.
  for (const Bytes& other : {Echo6(128, 0xBEEF, 513), Icmp6(1, 0, 0, Bytes(48)), Icmp6(129, 1, 0),
                             Head(Echo6(129, 1, 1), 7)}) {
    EXPECT_EQ(ReadReceivedIcmp6(other).kind, ReceivedIcmpKind::kOther);
  }
}

// An IP_RECVERR or IPV6_RECVERR control message as the kernel writes it.
Bytes ErrorEntry(AddressFamily family, std::uint8_t origin, std::uint32_t error_number,
                 std::uint8_t type, std::uint8_t code, std::uint32_t info, const char* offender) {
  sock_extended_err error{};
  error.ee_errno = error_number;
  error.ee_origin = origin;
  error.ee_type = type;
  error.ee_code = code;
  error.ee_info = info;
  Bytes bytes;
  if (family == AddressFamily::kIPv4) {
    // The offender's address follows the error directly, which is where SO_EE_OFFENDER looks for
    // it. The IPv6 branch needs a struct of its own because its address is longer: 28 bytes
    // instead of 16.
    struct {
      sock_extended_err error;
      sockaddr_in offender;
    } entry{error, {}};
    if (offender != nullptr) {
      entry.offender.sin_family = AF_INET;
      entry.offender.sin_addr.s_addr = inet_addr(offender);
    }
    AppendControlMessage(bytes, SOL_IP, IP_RECVERR, &entry, sizeof entry, sizeof entry);
  } else {
    struct {
      sock_extended_err error;
      sockaddr_in6 offender;
    } entry{error, {}};
    if (offender != nullptr) {
      entry.offender.sin6_family = AF_INET6;
      inet_pton(AF_INET6, offender, &entry.offender.sin6_addr);
    }
    AppendControlMessage(bytes, SOL_IPV6, IPV6_RECVERR, &entry, sizeof entry, sizeof entry);
  }
  return bytes;
}

TEST(ReadErrorQueueReport, ReportsOfBothFamiliesWithTheirQuotedRequestAndReporter) {
  const Bytes payload = TaggedPayload(5, 24);
  struct Case {
    AddressFamily family;
    std::uint8_t origin, type, code;
    std::uint32_t info;
    const char* offender;
    Bytes quoted;
  };
  // Type, code, info and reporter come from the control message, the numbers and payload from the
  // quoted bytes, which start at the ICMP header with no IP header before them. Info holds the MTU
  // in the two cases that report one (1400 and 1280) and 0 in the others.
  const Case cases[] = {
      {AddressFamily::kIPv4, SO_EE_ORIGIN_ICMP, 3, 4, 1400, "198.18.1.1",
       Icmp(8, 0, 0x1234, 7, payload)},
      {AddressFamily::kIPv4, SO_EE_ORIGIN_ICMP, 11, 0, 0, "198.18.1.1",
       Icmp(8, 0, 0x1234, 7, payload)},
      {AddressFamily::kIPv6, SO_EE_ORIGIN_ICMP6, kIcmp6PacketTooBig, 0, 1280, "2001:2:0:1::1",
       Echo6(128, 0x1234, 7, payload)},
      {AddressFamily::kIPv6, SO_EE_ORIGIN_ICMP6, kIcmp6DestinationUnreachable, 3, 0,
       "2001:2:0:1::1", Echo6(128, 0x1234, 7, payload)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.type} << "/" << int{c.code});
    const Bytes control =
        ErrorEntry(c.family, c.origin, EHOSTUNREACH, c.type, c.code, c.info, c.offender);
    const ErrorQueueReport report = ReadErrorQueueReport(c.family, control, c.quoted);
    EXPECT_EQ(report.origin, ReportOrigin::kIcmp);
    EXPECT_EQ(report.type, c.type);
    EXPECT_EQ(report.code, c.code);
    EXPECT_EQ(report.info, c.info);
    EXPECT_EQ(report.offender, ParseIpAddress(c.offender));
    ASSERT_TRUE(report.quotes_echo_request);
    EXPECT_EQ(report.identifier, 0x1234);
    EXPECT_EQ(report.sequence, 7);
    EXPECT_EQ(Bytes(report.echo_data.begin(), report.echo_data.end()), payload);
  }
}

TEST(ReadErrorQueueReport, LocalRefusalsOtherOriginsAndOtherQuotes) {
  // A local EMSGSIZE tells the MTU that the datagram exceeded, and quotes nothing.
  for (const AddressFamily family : {AddressFamily::kIPv4, AddressFamily::kIPv6}) {
    const ErrorQueueReport local = ReadErrorQueueReport(
        family, ErrorEntry(family, SO_EE_ORIGIN_LOCAL, EMSGSIZE, 0, 0, 1500, nullptr), {});
    EXPECT_EQ(local.origin, ReportOrigin::kLocal);
    EXPECT_EQ(local.error_number, EMSGSIZE);
    EXPECT_EQ(local.info, 1500u);
    EXPECT_FALSE(local.quotes_echo_request);
  }
  const Bytes request4 = Icmp(8, 0, 1, 2, Bytes(8));
  struct Case {
    const char* what;
    AddressFamily family;
    Bytes control;
    Bytes quoted;
    ReportOrigin origin;
  };
  // Origin and quote are judged apart. The first four cases give no origin, and then no quote is
  // reported even where request4 would be readable; a transmit timestamp is among them because it
  // arrives on the same queue as errors. The last two are ICMP reports whose quote cannot be used:
  // an ICMPv6 echo request has type 128, not 8, and 7 bytes are one short of the header.
  const Case cases[] = {
      {"an IPv6 entry read as IPv4", AddressFamily::kIPv4,
       ErrorEntry(AddressFamily::kIPv6, SO_EE_ORIGIN_ICMP6, 0, 1, 0, 0, "2001:2::1"), request4,
       ReportOrigin::kNone},
      {"an IPv4 report on an IPv6 socket", AddressFamily::kIPv6,
       ErrorEntry(AddressFamily::kIPv6, SO_EE_ORIGIN_ICMP, 0, 3, 1, 0, "2001:2::1"), request4,
       ReportOrigin::kNone},
      {"a transmit timestamp", AddressFamily::kIPv4,
       ErrorEntry(AddressFamily::kIPv4, SO_EE_ORIGIN_TIMESTAMPING, ENOMSG, 0, 0, 0, nullptr),
       request4, ReportOrigin::kNone},
      {"no control data", AddressFamily::kIPv4, {}, request4, ReportOrigin::kNone},
      {"a report quoting an IPv4 request on an IPv6 socket", AddressFamily::kIPv6,
       ErrorEntry(AddressFamily::kIPv6, SO_EE_ORIGIN_ICMP6, 0, 1, 0, 0, "2001:2::1"), request4,
       ReportOrigin::kIcmp},
      {"a report quoting a cut request", AddressFamily::kIPv4,
       ErrorEntry(AddressFamily::kIPv4, SO_EE_ORIGIN_ICMP, 0, 3, 1, 0, "198.18.1.1"),
       Head(request4, 7), ReportOrigin::kIcmp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ErrorQueueReport report = ReadErrorQueueReport(c.family, c.control, c.quoted);
    EXPECT_EQ(report.origin, c.origin);
    EXPECT_FALSE(report.quotes_echo_request);
  }
}

}  // namespace
}  // namespace quarnel
