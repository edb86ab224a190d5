// A benchmark of many steps keeps none of the rows it has printed: its memory
// stays within a bound whatever the number of steps.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <streambuf>

#include "cli/Commands.h"

namespace quarnel::cli {
namespace {

// Answers every echo at once and keeps nothing of it, so that whatever
// grows during a run is the command's own.
class InstantReplies final : public IcmpLibrary {
  class File final : public IcmpFile {
   public:
    std::uint32_t SendEcho(std::uint32_t DestinationAddress, std::span<const std::byte>,
                           const IP_OPTION_INFORMATION&, std::span<std::byte> Reply,
                           std::uint32_t) override {
      ICMP_ECHO_REPLY record{};
      record.Address = DestinationAddress;
      record.RoundTripTime = 1;
      std::memcpy(Reply.data(), &record, sizeof record);
      SetLastEchoWasSent(true);
      SetLastError(IP_SUCCESS);
      return 1;
    }
  };

 public:
  std::unique_ptr<IcmpFile> CreateFile() override { return std::make_unique<File>(); }
};

// Counts what is written and keeps none of it.
class CountingBuffer final : public std::streambuf {
 public:
  std::size_t written = 0;

 protected:
  int_type overflow(int_type c) override {
    ++written;
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    written += static_cast<std::size_t>(n);
    return n;
  }
};

long PeakResidentKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int Bench(IcmpLibrary& library, std::ostream& out, std::int32_t steps) {
  std::ostream err(nullptr);
  volatile std::sig_atomic_t interrupt = 0;
  Terminal terminal{out, err, interrupt, library, "quarnel-cli"};
  CommandLine line;
  line.action = Action::Bench;
  line.host = "198.18.2.2";
  line.steps = steps;
  line.max_packet_size = steps;  // one byte more per step
  return RunBench(line, terminal);
}

TEST(BenchCommand, KeepsNoPrintedRowWhateverTheStepCount) {
  InstantReplies library;
  CountingBuffer buffer;
  std::ostream out(&buffer);
  ASSERT_EQ(Bench(library, out, 1000), kExitDone);
  const long before = PeakResidentKilobytes();

  // Kept rows cost some hundreds of bytes a step: 100 MB and more here.
  constexpr std::int32_t kSteps = 300000;
  ASSERT_EQ(Bench(library, out, kSteps), kExitDone);

  EXPECT_GT(buffer.written, static_cast<std::size_t>(kSteps) * 10);
  EXPECT_LT(PeakResidentKilobytes() - before, 8 * 1024) << "kB more at the peak";
}

}  // namespace
}  // namespace quarnel::cli
