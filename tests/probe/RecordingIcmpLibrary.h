// An ICMP library that sends nothing: it records what each echo was asked to
// do and answers as the test scripts it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "probe/IcmpApi.h"

namespace quarnel::test {

struct RecordedEcho {
  std::uint32_t destination = 0;
  std::size_t request_size = 0;
  IP_OPTION_INFORMATION options{};
  std::byte* reply_data = nullptr;
  std::size_t reply_size = 0;
  std::uint32_t timeout = 0;
};

class RecordingIcmpLibrary final : public IcmpLibrary {
 public:
  // What the next echoes answer.
  bool open_fails = false;
  std::int32_t open_error = 13;  // EACCES, as a refused ping socket gives
  std::int32_t status = IP_SUCCESS;
  std::uint32_t round_trip_time = 0;

  std::vector<RecordedEcho> echoes;
  int opened = 0;
  int closed = 0;

  std::unique_ptr<IcmpFile> CreateFile() override {
    if (open_fails) {
      SetLastError(open_error);
      return nullptr;
    }
    ++opened;
    return std::make_unique<File>(*this);
  }

 private:
  class File final : public IcmpFile {
   public:
    explicit File(RecordingIcmpLibrary& library) : library_(library) {}
    // Closing must not change the status that the caller reads afterwards.
    ~File() override {
      ++library_.closed;
      SetLastError(-12345);
    }

    std::uint32_t SendEcho(std::uint32_t DestinationAddress, std::span<const std::byte> RequestData,
                           const IP_OPTION_INFORMATION& RequestOptions, std::span<std::byte> Reply,
                           std::uint32_t Timeout) override {
      library_.echoes.push_back({DestinationAddress, RequestData.size(), RequestOptions,
                                 Reply.data(), Reply.size(), Timeout});
      SetLastEchoWasSent(true);
      SetLastError(library_.status);
      if (library_.status != IP_SUCCESS || Reply.size() < sizeof(ICMP_ECHO_REPLY)) {
        return 0;
      }
      ICMP_ECHO_REPLY record{};
      record.Address = DestinationAddress;
      record.RoundTripTime = library_.round_trip_time;
      std::memcpy(Reply.data(), &record, sizeof record);
      return 1;
    }

   private:
    RecordingIcmpLibrary& library_;
  };
};

}  // namespace quarnel::test
