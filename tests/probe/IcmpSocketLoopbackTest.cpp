// The real socket library against this host's loopback: the reply record as
// it is written, and the sends that are refused before anything goes out.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "probe/address/IpAddress.h"
#include "probe/library/IcmpApi.h"
#include "probe/library/IcmpSocketLibrary.h"
#include "probe/packet/IcmpPacket.h"

namespace quarnel {
namespace {

const std::uint32_t kLoopback = inet_addr("127.0.0.1");

IP_OPTION_INFORMATION Options(std::uint8_t flags) {
  IP_OPTION_INFORMATION options{};
  options.Ttl = 64;
  options.Flags = flags;
  return options;
}

class IcmpSocketLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = library.CreateFile();
    if (!file) {
      // A skip in SetUp also keeps the test body from running, so the bodies can use file without
      // a null check.
      GTEST_SKIP() << "no ICMP socket for this user (errno " << GetLastError()
                   << "): neither ping_group_range nor cap_net_raw allows one";
    }
  }

  // Copies the record out, since the buffer may start at an address that its fields cannot be read
  // from directly. The copy's Data pointer still points into the caller's buffer.
  ICMP_ECHO_REPLY RecordAt(const std::byte* where) {
    ICMP_ECHO_REPLY record;
    std::memcpy(&record, where, sizeof record);
    return record;
  }

  // Members are destroyed in reverse order, so file goes before the library that made it.
  IcmpSocketLibrary library;
  std::unique_ptr<IcmpFile> file;
};

// Seven is odd, so the values (1, 8, 15, ...) repeat only after 256 bytes, and data shifted by
// fewer bytes than that does not compare equal.
std::vector<std::byte> Pattern(std::size_t size) {
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::byte>(i * 7 + 1);
  }
  return bytes;
}

TEST_F(IcmpSocketLoopbackTest, ReplyRecordFollowedByTheEchoedDataInAnUnalignedBuffer) {
  const std::vector<std::byte> payload = Pattern(300);
  // One byte in, so that the record is not aligned for its fields.
  std::vector<std::byte> buffer(1 + sizeof(ICMP_ECHO_REPLY) + payload.size());
  const std::span<std::byte> reply(buffer.data() + 1, buffer.size() - 1);

  // A value that no successful call leaves behind, so that IP_SUCCESS below must have been set by
  // SendEcho itself.
  SetLastError(-7);
  ASSERT_EQ(file->SendEcho(kLoopback, payload, Options(IP_FLAG_DF), reply, 5000), 1u);
  EXPECT_EQ(GetLastError(), IP_SUCCESS);
  const ICMP_ECHO_REPLY record = RecordAt(reply.data());
  EXPECT_EQ(record.Address, kLoopback);
  EXPECT_EQ(record.Status, 0u);
  EXPECT_LT(record.RoundTripTime, 1000u);
  EXPECT_EQ(record.Options.Ttl, 64);
  ASSERT_EQ(record.DataSize, payload.size());
  EXPECT_EQ(record.Data, reply.data() + sizeof(ICMP_ECHO_REPLY));
  // The first bytes carry the process's cookie in place of the caller's.
  EXPECT_NE(std::memcmp(record.Data, payload.data(), kCookieSize), 0);
  EXPECT_EQ(std::memcmp(static_cast<std::byte*>(record.Data) + kCookieSize,
                        payload.data() + kCookieSize, payload.size() - kCookieSize),
            0);
}

TEST_F(IcmpSocketLoopbackTest, EchoedDataIsCutToTheBufferAndEveryEchoOfAHandleIsAnswered) {
  const std::vector<std::byte> payload = Pattern(64);
  // No room, part of the 64 bytes and all of them: DataSize must be what was stored, not what came
  // back.
  for (const std::size_t room : {std::size_t{0}, std::size_t{10}, payload.size()}) {
    SCOPED_TRACE(room);
    // Exactly the offered size, so that a write past it shows under ASan.
    std::vector<std::byte> reply(sizeof(ICMP_ECHO_REPLY) + room);
    ASSERT_EQ(file->SendEcho(kLoopback, payload, Options(0), reply, 5000), 1u);
    const ICMP_ECHO_REPLY record = RecordAt(reply.data());
    EXPECT_EQ(record.DataSize, room);
  }
}

TEST_F(IcmpSocketLoopbackTest, TheLargestEchoCrossesAndOneByteMoreIsRefused) {
  std::vector<std::byte> payload(kMaxEchoPayload);
  std::vector<std::byte> reply(sizeof(ICMP_ECHO_REPLY) + payload.size());
  EXPECT_EQ(file->SendEcho(kLoopback, payload, Options(0), reply, 5000), 1u);
  EXPECT_EQ(GetLastError(), IP_SUCCESS);
  EXPECT_EQ(RecordAt(reply.data()).DataSize, kMaxEchoPayload);

  payload.push_back(std::byte{0});
  // The reply buffer grows along with the payload, so that lack of room cannot be the reason for
  // the refusal.
  reply.push_back(std::byte{0});
  EXPECT_EQ(file->SendEcho(kLoopback, payload, Options(0), reply, 5000), 0u);
  EXPECT_EQ(GetLastError(), IP_PACKET_TOO_BIG);
}

TEST_F(IcmpSocketLoopbackTest, ABufferWithoutRoomForARecordIsRefused) {
  // One byte short of a record. The payload is empty, so the record alone decides how much room is
  // needed.
  std::vector<std::byte> reply(sizeof(ICMP_ECHO_REPLY) - 1);
  EXPECT_EQ(file->SendEcho(kLoopback, {}, Options(0), reply, 5000), 0u);
  EXPECT_EQ(GetLastError(), IP_BUF_TOO_SMALL);
}

TEST_F(IcmpSocketLoopbackTest, OptionsTheKernelRefusesAreReportedNotIgnored) {
  std::vector<std::byte> reply(sizeof(ICMP_ECHO_REPLY));
  IP_OPTION_INFORMATION options = Options(0);
  options.OptionsSize = 4;  // but no data
  EXPECT_EQ(file->SendEcho(kLoopback, {}, options, reply, 5000), 0u);
  EXPECT_EQ(GetLastError(), IP_BAD_OPTION);
}

TEST(IsRefusedDestination, TheAddressesNoEchoMayGoTo) {
  struct Case {
    const char* address;
    bool refused;
  };
  const Case cases[] = {
      {"0.0.0.0", true},          {"255.255.255.255", true}, {"224.0.0.1", true},
      {"239.255.255.255", true},  {"127.0.0.1", false},      {"198.18.2.2", false},
      {"223.255.255.255", false}, {"240.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    in_addr address{};
    ASSERT_EQ(inet_pton(AF_INET, c.address, &address), 1);
    EXPECT_EQ(IsRefusedDestination(IpAddress::V4(address.s_addr)), c.refused);
  }
}

}  // namespace
}  // namespace quarnel
