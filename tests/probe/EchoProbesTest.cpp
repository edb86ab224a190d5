// The two probes over a modelled path: what each asks of the ICMP layer,
// and what it leaves behind for its caller.
#include "probe/library/EchoProbes.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ModelPath.h"

namespace quarnel {
namespace {

using testing::Always;
using testing::ModelPath;
using testing::Outcome;

// inet_addr gives network byte order, which is also how the library receives the destination, so
// the two compare without conversion.
const std::uint32_t kServer = inet_addr("198.18.2.2");

class EchoProbesTest : public ::testing::Test {
 protected:
  void TearDown() override { ReplyBuffer.reset(); }

  // Answers like the library does until a test says otherwise.
  void Answer(std::int32_t status, std::uint32_t round_trip_time = 0) {
    // The new rule replaces the previous one for all later echoes; probes already recorded stay
    // until ForgetProbes.
    library.SetRule(Always(Outcome{status, round_trip_time}));
  }

  ModelPath library{Always(Outcome{IP_SUCCESS, 0})};
};

// Both probes send the same options except for the flags, so the flags are the one thing a caller
// of this check passes in.
void ExpectProbeOptions(const IP_OPTION_INFORMATION& options, std::uint8_t flags) {
  EXPECT_EQ(options.Ttl, 64);
  EXPECT_EQ(options.Tos, 0);
  EXPECT_EQ(options.Flags, flags);
  EXPECT_EQ(options.OptionsSize, 0);
  EXPECT_EQ(options.OptionsData, nullptr);
}

TEST_F(EchoProbesTest, FragmentProbeSendsOneDontFragmentEchoAndHandsOverItsReplyBuffer) {
  // The sizes reach both ends of the 16-bit range. Even 65535, more than an IPv4 echo can carry,
  // is passed on to the library here, while the timed probe refuses such sizes itself.
  for (const std::uint16_t size : {0, 1, 64, 1500, 3201, 3202, 65535}) {
    SCOPED_TRACE(size);
    // Without this the count of one below would hold for the first size only.
    library.ForgetProbes();
    Answer(IP_SUCCESS, 17);
    ASSERT_EQ(SendFragmentProbe(library, "198.18.2.2", size), 1);
    EXPECT_EQ(GetLastError(), IP_SUCCESS);
    EXPECT_EQ(RequestSize, size);
    EXPECT_EQ(IcmpHandle, nullptr);

    ASSERT_EQ(library.Probes().size(), 1u);
    const auto& echo = library.Probes()[0];
    EXPECT_EQ(echo.destination, kServer);
    EXPECT_EQ(echo.size, size);
    ExpectProbeOptions(echo.options, IP_FLAG_DF);
    EXPECT_EQ(echo.timeout, 5000u);

    // The send wrote into the buffer that the caller now holds: all but its
    // last byte was offered.
    ASSERT_NE(ReplyBuffer, nullptr);
    // The buffer owns one byte more than the library is told of: for 64 bytes of payload it holds
    // 64 + kReplyRecordSize + 1 and offers 64 + kReplyRecordSize.
    EXPECT_EQ(ReplyBuffer->Size(), std::size_t{size} + kReplyRecordSize + 1);
    EXPECT_EQ(echo.reply_size, std::size_t{size} + kReplyRecordSize);
    // Comparing the pointers shows that the caller holds the very memory the send wrote to, not a
    // copy of it.
    EXPECT_EQ(echo.reply_data, ReplyBuffer->Offered().data());
    EXPECT_EQ(ReplyBuffer->Reply().RoundTripTime, 17u);
    // Released before the next size, so that the null check above can't pass on a buffer left by
    // this one.
    ReplyBuffer.reset();
  }
  EXPECT_EQ(library.HandlesOpen(), 0);
}

TEST_F(EchoProbesTest, FragmentProbeLeavesTheFailureAsLastErrorAndAnEmptyRecord) {
  Answer(IP_PACKET_TOO_BIG);
  // Zero means that the echo went out and brought no success; the reason is in GetLastError. A
  // handle that could not be opened gives -1 instead.
  EXPECT_EQ(SendFragmentProbe(library, "198.18.2.2", 1400), 0);
  EXPECT_EQ(GetLastError(), IP_PACKET_TOO_BIG);
  // The buffer is handed over after a failure too, so the caller has one to release in both cases.
  ASSERT_NE(ReplyBuffer, nullptr);
  EXPECT_EQ(ReplyBuffer->Reply().RoundTripTime, 0u);
  EXPECT_EQ(library.HandlesClosed(), 1);
}

TEST_F(EchoProbesTest, TimedProbeFlagsFollowAllowFragment) {
  for (const bool allow : {true, false}) {
    SCOPED_TRACE(allow);
    library.ForgetProbes();
    Answer(IP_SUCCESS, 3);
    // A start value that no answer gives, so the 3 found afterwards must have been written by the
    // probe.
    std::int32_t elapsed = -99;
    EXPECT_EQ(SendTimedProbe(library, "198.18.2.2", 1000, allow, elapsed), IP_SUCCESS);
    EXPECT_EQ(elapsed, 3);
    ASSERT_EQ(library.Probes().size(), 1u);
    // Allowing fragments clears the flag and forbidding them sets it; the rest of the request is
    // the same in both rounds.
    ExpectProbeOptions(library.Probes()[0].options, allow ? 0 : IP_FLAG_DF);
    EXPECT_EQ(library.Probes()[0].size, 1000u);
    EXPECT_EQ(library.Probes()[0].reply_size, 1000 + kReplyRecordSize);
    EXPECT_EQ(library.Probes()[0].timeout, 5000u);
  }
  EXPECT_EQ(IcmpHandle, nullptr);
  EXPECT_EQ(library.HandlesOpen(), 0);
}

TEST_F(EchoProbesTest, TimedProbeOffersRoomForTheWholePayloadAtEitherEnd) {
  // 65507 is the largest IPv4 echo payload: 65535 less 20 bytes of IP header and 8 of ICMP header.
  for (const std::int64_t size : {0, 65507}) {
    SCOPED_TRACE(size);
    library.ForgetProbes();
    std::int32_t elapsed = 0;
    EXPECT_EQ(SendTimedProbe(library, "198.18.2.2", size, true, elapsed), IP_SUCCESS);
    ASSERT_EQ(library.Probes().size(), 1u);
    EXPECT_EQ(library.Probes()[0].size, static_cast<std::size_t>(size));
    EXPECT_EQ(library.Probes()[0].reply_size, static_cast<std::size_t>(size) + kReplyRecordSize);
  }
}

// A failed echo is timed by the probe's own clock around the send.
class SlowFailingLibrary final : public IcmpLibrary {
 public:
  std::unique_ptr<IcmpFile> CreateFile() override { return std::make_unique<File>(); }

 private:
  struct File final : IcmpFile {
    std::uint32_t SendEcho(std::uint32_t, std::span<const std::byte>, const IP_OPTION_INFORMATION&,
                           std::span<std::byte>, std::uint32_t) override {
      // The delay lies inside the send, the stretch that the probe has to time, and no reply
      // record is filled in that could supply a time instead.
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      SetLastError(IP_REQ_TIMED_OUT);
      return 0;
    }
  };
};

TEST(EchoProbesTiming, FailedTimedProbeReportsTheTimeTheSendTook) {
  SlowFailingLibrary library;
  std::int32_t elapsed = -1;
  EXPECT_EQ(SendTimedProbe(library, "198.18.3.2", 56, true, elapsed), IP_REQ_TIMED_OUT);
  // sleep_for never returns early, so 60 is a firm lower bound. The upper one leaves room for a
  // busy machine, yet would catch a time given in microseconds, which would be 60000 or more.
  EXPECT_GE(elapsed, 60);
  EXPECT_LT(elapsed, 1000);
}

TEST_F(EchoProbesTest, NoHandleMeansMinusOneNothingSentAndNothingToRelease) {
  library.RefuseToOpen(13);                          // EACCES, as a refused ping socket gives
  ReplyBuffer = std::make_unique<ReplyStorage>(10);  // from an earlier probe

  EXPECT_EQ(SendFragmentProbe(library, "198.18.2.2", 64), -1);
  // The buffer of the earlier probe is dropped even though this one never got a handle; otherwise
  // the caller could take an old reply for the new one.
  EXPECT_EQ(ReplyBuffer, nullptr);
  EXPECT_EQ(GetLastError(), 13);

  std::int32_t elapsed = 4242;
  EXPECT_EQ(SendTimedProbe(library, "198.18.2.2", 64, true, elapsed), -1);
  EXPECT_EQ(elapsed, 4242);
  EXPECT_TRUE(library.Probes().empty());
  EXPECT_EQ(IcmpHandle, nullptr);
}

TEST_F(EchoProbesTest, TimedProbeRefusesSizesNoEchoCanCarryWithoutSending) {
  struct Case {
    std::int64_t size;
    std::int32_t status;
  };
  // 65508 is one byte above the largest payload. A negative size is a bad request rather than a
  // packet too big, and none of the three touches elapsed or reaches the library.
  for (const Case c :
       {Case{65508, IP_PACKET_TOO_BIG}, Case{1 << 20, IP_PACKET_TOO_BIG}, Case{-1, IP_BAD_REQ}}) {
    SCOPED_TRACE(c.size);
    std::int32_t elapsed = 4242;
    EXPECT_EQ(SendTimedProbe(library, "198.18.2.2", c.size, true, elapsed), c.status);
    EXPECT_EQ(elapsed, 4242);
  }
  EXPECT_TRUE(library.Probes().empty());
  EXPECT_EQ(library.HandlesOpen(), 0);
}

TEST_F(EchoProbesTest, AnUnresolvedHostIsSentToTheAllOnesAddressForTheLibraryToJudge) {
  Answer(IP_BAD_DESTINATION);
  std::int32_t elapsed = 0;
  // The same failure is told in two ways: the timed probe returns the status itself, the fragment
  // probe returns 0 and leaves the status as last error.
  EXPECT_EQ(SendTimedProbe(library, "", 56, true, elapsed), IP_BAD_DESTINATION);
  EXPECT_EQ(SendFragmentProbe(library, "", 56), 0);
  ASSERT_EQ(library.Probes().size(), 2u);
  // All ones reads the same in either byte order, so no conversion is needed for the comparison.
  EXPECT_EQ(library.Probes()[0].destination, 0xFFFFFFFFu);
  EXPECT_EQ(library.Probes()[1].destination, 0xFFFFFFFFu);
}

TEST(ClockMilliseconds, FollowsAMonotonicClock) {
  const std::int32_t start = ClockMilliseconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // The difference is taken unsigned because the 32-bit count may wrap between the readings: from
  // 2147483640, 30 ms later it reads -2147483626, and the unsigned difference is still 30.
  const std::int32_t taken = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(ClockMilliseconds()) - static_cast<std::uint32_t>(start));
  EXPECT_GE(taken, 30);
  EXPECT_LT(taken, 1000);
}

}  // namespace
}  // namespace quarnel
