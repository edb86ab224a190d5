// A benchmark of many steps keeps none of the rows it has printed: its memory
// stays within a bound whatever the number of steps.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>

#include <cstring>
#include <memory>
#include <ostream>
#include <streambuf>

#include "cli/Commands.h"

namespace quarnel::cli {
namespace {

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// The bytes the program has allocated and not freed: what rows kept would
// grow. (Not the resident size, which AddressSanitizer's quarantine of freed
// memory inflates.)
std::size_t LiveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

// Answers every echo at once and keeps nothing of it, so that whatever
// grows during a run is the command's own; and notes the largest live heap
// seen during the run.
class InstantReplies final : public IcmpLibrary {
 public:
  std::size_t peak_heap = 0;

 private:
  class File final : public IcmpFile {
   public:
    explicit File(InstantReplies& library) : library_(library) {}
    std::uint32_t SendEcho(std::uint32_t DestinationAddress, std::span<const std::byte>,
                           const IP_OPTION_INFORMATION&, std::span<std::byte> Reply,
                           std::uint32_t) override {
      ICMP_ECHO_REPLY record{};
      record.Address = DestinationAddress;
      record.RoundTripTime = 1;
      std::memcpy(Reply.data(), &record, sizeof record);
      SetLastEchoWasSent(true);
      SetLastError(IP_SUCCESS);
      if (++library_.echoes % 1000 == 0)
        library_.peak_heap = std::max(library_.peak_heap, LiveHeapBytes());
      return 1;
    }

   private:
    InstantReplies& library_;
  };

 public:
  std::unique_ptr<IcmpFile> CreateFile() override { return std::make_unique<File>(*this); }

 private:
  std::size_t echoes = 0;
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
  const std::size_t before = LiveHeapBytes();
  library.peak_heap = 0;

  // Kept rows cost some hundreds of bytes a step: 100 MB and more here.
  constexpr std::int32_t kSteps = 300000;
  ASSERT_EQ(Bench(library, out, kSteps), kExitDone);

  EXPECT_GT(buffer.written, static_cast<std::size_t>(kSteps) * 10);
  ASSERT_GT(library.peak_heap, 0u);
  EXPECT_LT(library.peak_heap, before + 4 * 1024 * 1024) << "bytes at the peak, from " << before;
}

}  // namespace
}  // namespace quarnel::cli
