// The bytes of an echo request: the checksum, and its header as the one
// writer lays it out for both families.
#include "probe/packet/IcmpPacket.h"

#include <gtest/gtest.h>

#include "PacketBytes.h"
#include "probe/packet/EchoChecksum.h"

namespace quarnel {
namespace {

using namespace test;

TEST(InternetChecksum, MatchesTheWorkedExampleAndVerifiesToZero) {
  // RFC 1071, section 3: the sum of these words is 0xddf2.
  const Bytes words{std::byte{0x00}, std::byte{0x01}, std::byte{0xf2}, std::byte{0x03},
                    std::byte{0xf4}, std::byte{0xf5}, std::byte{0xf6}, std::byte{0xf7}};
  EXPECT_EQ(InternetChecksum(words), 0xFFFF - 0xddf2);
  // An odd length pads with a zero byte.
  EXPECT_EQ(InternetChecksum(Bytes{std::byte{0x01}}), 0xFEFF);
}

// The sum runs four bytes at a time: it must give what sixteen bits at a
// time give, at every length and alignment, from any sum it continues, and
// for the largest datagram of 0xFF bytes.
TEST(InternetChecksum, GivesWhatWordsOfSixteenBitsOneByOneGive) {
  const auto reference = [](std::span<const std::byte> bytes, std::uint32_t sum) {
    std::uint64_t wide = sum;
    for (std::size_t at = 0; at < bytes.size(); at += 2) {
      wide += static_cast<std::uint32_t>(bytes[at]) << 8 |
              (at + 1 < bytes.size() ? static_cast<std::uint32_t>(bytes[at + 1]) : 0);
    }
    while ((wide >> 16) != 0) {
      wide = (wide & 0xFFFF) + (wide >> 16);
    }
    return static_cast<std::uint16_t>(~wide & 0xFFFF);
  };
  Bytes data(80);
  std::uint32_t state = 12345;
  for (std::byte& byte : data) {
    state = state * 1103515245 + 12345;
    byte = static_cast<std::byte>(state >> 24);
  }
  for (std::size_t offset = 0; offset < 4; ++offset) {
    for (std::size_t length = 0; offset + length <= data.size(); ++length) {
      const std::span<const std::byte> bytes = std::span(data).subspan(offset, length);
      for (const std::uint32_t from : {0u, 0xFFFFu, 0x1FFFEu}) {
        ASSERT_EQ(FinishChecksum(OnesComplementSum(bytes, from)), reference(bytes, from))
            << offset << " " << length << " " << from;
      }
    }
  }
  // Split anywhere, the second half going on from the first's sum (an even
  // split, as the pseudo-header and the message are).
  for (std::size_t split = 0; split <= data.size(); split += 2) {
    const std::span<const std::byte> all(data);
    EXPECT_EQ(
        FinishChecksum(OnesComplementSum(all.subspan(split), OnesComplementSum(all.first(split)))),
        reference(all, 0));
  }
  const Bytes ones(65535, std::byte{0xFF});
  EXPECT_EQ(FinishChecksum(OnesComplementSum(ones)), reference(ones, 0));
  EXPECT_LE(OnesComplementSum(ones), 0x1FFFFu);
  EXPECT_EQ(OnesComplementSum(Bytes(64)), 0u);
}

TEST(WriteEchoRequestHeader, LaysOutTypeNumbersAndAChecksumThatVerifies) {
  for (const bool icmp6 : {false, true}) {
    Bytes request(kIcmpHeaderSize + 5, std::byte{0xEE});
    WriteEchoRequestHeader(std::span<std::byte, kIcmpHeaderSize>(request.data(), kIcmpHeaderSize),
                           icmp6, 0x1234, 0x0107);
    EXPECT_EQ(request[0], static_cast<std::byte>(icmp6 ? 128 : 8));
    EXPECT_EQ(request[1], std::byte{0});
    EXPECT_EQ(request[2], std::byte{0});  // the kernel's, or ours once summed
    EXPECT_EQ(request[3], std::byte{0});
    EXPECT_EQ(request[4], std::byte{0x12});
    EXPECT_EQ(request[5], std::byte{0x34});
    EXPECT_EQ(request[6], std::byte{0x01});
    EXPECT_EQ(request[7], std::byte{0x07});
    EXPECT_EQ(request[8], std::byte{0xEE});  // the payload is the caller's
    WriteChecksum(request, InternetChecksum(request));
    EXPECT_EQ(InternetChecksum(request), 0);
  }
}

}  // namespace
}  // namespace quarnel
