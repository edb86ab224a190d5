// Error-queue entries of either family as the echo engine reads them before
// matching: the first byte names the family, then a control buffer and the
// quoted request that came with it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "FuzzInput.h"
#include "probe/packet/IcmpPacket.h"
#include "probe/receive/ErrorQueueReport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarnel;
  if (size == 0) {
    return 0;
  }
  const auto [family, input] = fuzz::TakeFamily(data, size);
  const auto [control, quoted] = fuzz::TakeErrorQueueEntry(input);
  const ErrorQueueReport report = ReadErrorQueueReport(family, control, quoted);

  if (report.origin == ReportOrigin::kNone) {
    fuzz::Require(!report.quotes_echo_request && !report.offender && report.info == 0);
  }
  if (report.received_at) {
    // A time since the epoch that the count holds, never a negative one.
    fuzz::Require(report.received_at->count() > 0 &&
                  *report.received_at < std::chrono::hours(24 * 366 * 200));
  }
  if (report.offender) {
    fuzz::Require(report.offender->family == family);
  }
  if (report.quotes_echo_request) {
    fuzz::Require(report.origin == ReportOrigin::kIcmp && quoted.size() >= kIcmpHeaderSize);
    fuzz::Require(report.echo_data.size() == quoted.size() - kIcmpHeaderSize);
    fuzz::Require(report.echo_data.empty() ||
                  report.echo_data.data() == quoted.data() + kIcmpHeaderSize);
  } else {
    fuzz::Require(report.echo_data.empty() && report.identifier == 0 && report.sequence == 0 &&
                  report.checksum == 0);
  }
  // Only IPv6 reports tell where they were sent.
  fuzz::Require(!report.addressed_to || (family == AddressFamily::kIPv6 &&
                                         report.addressed_to->family == AddressFamily::kIPv6));
  return 0;
}
