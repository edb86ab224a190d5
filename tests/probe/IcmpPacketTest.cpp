// The bytes of an echo request: the checksum, and its header as the one
// writer lays it out for both families.
#include "probe/packet/IcmpPacket.h"

#include <gtest/gtest.h>

#include "PacketBytes.h"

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
