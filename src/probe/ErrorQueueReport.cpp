/*
 * Turns one error-queue entry into a report that is not tied to a particular probe. The control
 * bytes say who raised the error and why; the quoted bytes, for an ICMP error, say which echo
 * request drew it. Matching the identifier and sequence to a probe is left to the caller.
 */
#include "probe/ErrorQueueReport.h"

#include <time.h>  // before linux/errqueue.h, which needs timespec

#include <linux/errqueue.h>

#include "probe/IcmpErrorQueue.h"
#include "probe/IcmpPacket.h"
#include "probe/IcmpStatus.h"

namespace quarnel {
namespace {

// Network byte order: 0x12 0x34 gives 0x1234. The caller must make sure that at + 1 is inside
// bytes.
std::uint16_t Big16(std::span<const std::byte> bytes, std::size_t at) {
  return static_cast<std::uint16_t>((std::to_integer<unsigned>(bytes[at]) << 8) |
                                    std::to_integer<unsigned>(bytes[at + 1]));
}

}  // namespace

ErrorQueueReport ReadErrorQueueReport(std::span<const std::byte> control,
                                      std::span<const std::byte> quoted) {
  ErrorQueueReport report;
  const ControlInfo info = ParseControlMessages(control);
  if (!info.error) {
    return report;
  }
  const ExtendedError& error = *info.error;
  if (error.origin == SO_EE_ORIGIN_ICMP) {
    report.origin = ReportOrigin::kIcmp;
  } else if (error.origin == SO_EE_ORIGIN_LOCAL) {
    report.origin = ReportOrigin::kLocal;
  } else {
    // An entry of another origin leaves before the error fields are filled, so they keep their
    // defaults.
    return report;
  }
  report.error_number = static_cast<int>(error.error_number);
  report.type = error.type;
  report.code = error.code;
  report.info = error.info;
  report.offender = error.offender;
  // The size is tested first, since the reads below reach byte 7.
  if (report.origin == ReportOrigin::kIcmp && quoted.size() >= kIcmpHeaderSize &&
      std::to_integer<std::uint8_t>(quoted[0]) == kIcmpEchoRequest &&
      std::to_integer<std::uint8_t>(quoted[1]) == 0) {
    report.quotes_echo_request = true;
    report.identifier = Big16(quoted, 4);
    report.sequence = Big16(quoted, 6);
    report.echo_data = quoted.subspan(kIcmpHeaderSize);
  }
  return report;
}

}  // namespace quarnel
