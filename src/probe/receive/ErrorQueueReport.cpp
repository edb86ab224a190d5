/*
 * Turns one error queue entry of either address family into a common report. The family picks the
 * control message parser, whose extended error gives the numbers, the offender and the origin. The
 * origin then decides how much is kept: an ICMP error goes on to have its quoted request read, a
 * local one stops before that, and others give an empty report.
 */
#include "probe/receive/ErrorQueueReport.h"

#include <time.h>  // before linux/errqueue.h, which needs timespec

#include <linux/errqueue.h>

#include "probe/packet/BigEndian.h"
#include "probe/packet/Icmp6Status.h"
#include "probe/packet/IcmpPacket.h"
#include "probe/packet/IcmpStatus.h"
#include "probe/receive/Icmp6ErrorQueue.h"
#include "probe/receive/IcmpErrorQueue.h"

namespace quarnel {
namespace {

// The fields that both families' extended errors share.
template <typename Error>
void CopyError(const Error& error, ErrorQueueReport& report) {
  report.error_number = static_cast<int>(error.error_number);
  report.type = error.type;
  report.code = error.code;
  report.info = error.info;
}

}  // namespace

ErrorQueueReport ReadErrorQueueReport(AddressFamily family, std::span<const std::byte> control,
                                      std::span<const std::byte> quoted) {
  ErrorQueueReport report;
  std::uint8_t origin = 0;
  if (family == AddressFamily::kIPv4) {
    const ControlInfo info = ParseControlMessages(control);
    if (!info.error) {
      // Without an extended error even a receive time that was parsed is left out.
      return report;
    }
    CopyError(*info.error, report);
    report.received_at = info.received_at;
    origin = info.error->origin;
    if (info.error->offender) {
      report.offender = IpAddress::V4(*info.error->offender);
    }
  } else {
    const Control6Info info = ParseControl6Messages(control);
    if (!info.error) {
      return report;
    }
    CopyError(*info.error, report);
    report.received_at = info.received_at;
    origin = info.error->origin;
    report.offender = info.error->offender;
    report.addressed_to = info.destination;
  }
  // The origin must be the one of the socket's own family: an ICMPv6 origin on an IPv4 entry ends
  // in the last branch below.
  const std::uint8_t icmp_origin =
      family == AddressFamily::kIPv4 ? SO_EE_ORIGIN_ICMP : SO_EE_ORIGIN_ICMP6;
  if (origin == icmp_origin) {
    report.origin = ReportOrigin::kIcmp;
  } else if (origin == SO_EE_ORIGIN_LOCAL) {
    report.origin = ReportOrigin::kLocal;
    return report;
  } else {
    // A fresh report drops the fields copied above, so kNone never comes with an error number or
    // an offender.
    return ErrorQueueReport{};
  }
  const std::uint8_t request_type =
      family == AddressFamily::kIPv4 ? kIcmpEchoRequest : kIcmp6EchoRequest;
  // The size test comes first, since the reads below reach up to byte 7 of the header.
  if (quoted.size() >= kIcmpHeaderSize && big_endian::Byte(quoted, 0) == request_type &&
      big_endian::Byte(quoted, 1) == 0) {
    report.quotes_echo_request = true;
    report.checksum = big_endian::Read16(quoted, 2);
    report.identifier = big_endian::Read16(quoted, 4);
    report.sequence = big_endian::Read16(quoted, 6);
    // A view into the caller's buffer, which must outlive the report; empty when the quote ends
    // with the ICMP header.
    report.echo_data = quoted.subspan(kIcmpHeaderSize);
  }
  return report;
}

}  // namespace quarnel
