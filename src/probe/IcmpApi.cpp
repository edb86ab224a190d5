/*
 * Keeps the outcome of the latest echo per thread and passes handle calls on to the library. A
 * send first clears the sent flag and the report, then the handle does the work. The last-error
 * code is not cleared here, so it is meaningful only as the handle's SendEcho leaves it.
 */
#include "probe/IcmpApi.h"

#include "probe/IcmpSocketLibrary.h"

namespace quarnel {
namespace {

thread_local std::int32_t last_error = 0;
thread_local bool last_echo_sent = false;
thread_local EchoReport last_echo_report;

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

EchoReport LastEchoReport() {
  return last_echo_report;
}
void SetLastEchoReport(const EchoReport& report) {
  last_echo_report = report;
}

IcmpLibrary& SystemIcmpLibrary() {
  // Built on the first call, and one instance serves all threads.
  static IcmpSocketLibrary library;
  return library;
}

std::unique_ptr<IcmpFile> IcmpCreateFile(IcmpLibrary& library) {
  return library.CreateFile();
}

std::uint32_t IcmpSendEcho(IcmpFile& IcmpHandle, std::uint32_t DestinationAddress,
                           std::span<const std::byte> RequestData,
                           const IP_OPTION_INFORMATION& RequestOptions,
                           std::span<std::byte> ReplyBuffer, std::uint32_t Timeout) {
  // Cleared before the send, so that a request refused early does not show the flag and report of
  // the echo before it.
  SetLastEchoWasSent(false);
  SetLastEchoReport({});
  return IcmpHandle.SendEcho(DestinationAddress, RequestData, RequestOptions, ReplyBuffer, Timeout);
}

void IcmpCloseHandle(std::unique_ptr<IcmpFile>& IcmpHandle) {
  // Closing must not disturb the status that the send left behind.
  const std::int32_t status = GetLastError();
  // Destroying the handle may run code that changes the last-error code, hence the copy taken
  // before and put back after.
  IcmpHandle.reset();
  SetLastError(status);
}

}  // namespace quarnel
