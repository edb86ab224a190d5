#include "probe/IcmpApi.h"

#include "probe/IcmpSocketLibrary.h"

namespace quarnel {
namespace {

thread_local std::int32_t last_error = 0;
thread_local bool last_echo_sent = false;

IcmpLibrary& SocketLibrary() {
  static IcmpSocketLibrary library;
  return library;
}

IcmpLibrary* current_library = nullptr;

}  // namespace

std::int32_t GetLastError() {
  return last_error;
}
void SetLastError(std::int32_t code) {
  last_error = code;
}

bool LastEchoWasSent() {
  return last_echo_sent;
}
void SetLastEchoWasSent(bool sent) {
  last_echo_sent = sent;
}

IcmpLibrary& CurrentIcmpLibrary() {
  return current_library != nullptr ? *current_library : SocketLibrary();
}

ScopedIcmpLibrary::ScopedIcmpLibrary(IcmpLibrary& library) : previous_(current_library) {
  current_library = &library;
}

ScopedIcmpLibrary::~ScopedIcmpLibrary() {
  current_library = previous_;
}

std::unique_ptr<IcmpFile> IcmpCreateFile() {
  return CurrentIcmpLibrary().CreateFile();
}

std::uint32_t IcmpSendEcho(IcmpFile& IcmpHandle, std::uint32_t DestinationAddress,
                           std::span<const std::byte> RequestData,
                           const IP_OPTION_INFORMATION& RequestOptions,
                           std::span<std::byte> ReplyBuffer, std::uint32_t Timeout) {
  SetLastEchoWasSent(false);
  return IcmpHandle.SendEcho(DestinationAddress, RequestData, RequestOptions, ReplyBuffer, Timeout);
}

void IcmpCloseHandle(std::unique_ptr<IcmpFile>& IcmpHandle) {
  // Closing must not disturb the status that the send left behind.
  const std::int32_t status = GetLastError();
  IcmpHandle.reset();
  SetLastError(status);
}

}  // namespace quarnel
