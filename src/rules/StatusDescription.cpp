/*
 * Turns an echo's status number into sentences for the user. One number space carries three kinds
 * of value: ICMP status numbers, -1 or an errno from a socket that did not open, and anything
 * else, which is reported as unknown. The tests run in that order, and the socket failures add the
 * advice from PermissionHint. The benchmark variant rewords a single status and passes the rest
 * on.
 */
#include "rules/StatusDescription.h"

#include <cstring>

#include "rules/IcmpStatusCodes.h"
#include "rules/PermissionHint.h"

namespace quarnel {
namespace {

// Gives null for a number without a fixed text, which lets DescribeStatus go on to its other
// cases. IP_PACKET_TOO_BIG is left out because its wording depends on the address family; the
// caller must handle it first, or it would end up as unknown.
const char* IcmpStatusText(std::int32_t status) {
  switch (status) {
    case IP_SUCCESS:
      return "An echo reply arrived.";
    case IP_BUF_TOO_SMALL:
      return "The reply did not fit into the reply buffer.";
    case IP_DEST_NET_UNREACHABLE:
      return "The destination network is unreachable.";
    case IP_DEST_HOST_UNREACHABLE:
      return "The destination host is unreachable.";
    case IP_DEST_PROT_UNREACHABLE:
      return "The destination does not take the ICMP protocol.";
    case IP_DEST_PORT_UNREACHABLE:
      return "The destination port is unreachable.";
    case IP_NO_RESOURCES:
      return "The system had no resources left to send the echo.";
    case IP_BAD_OPTION:
      return "An IP option of the request was refused.";
    case IP_HW_ERROR:
      return "A hardware error stopped the echo.";
    case IP_REQ_TIMED_OUT:
      return "No reply came within 5000 ms.";
    case IP_BAD_REQ:
      return "The request was not valid, for example a negative payload size, and nothing "
             "was sent.";
    case IP_BAD_ROUTE:
      return "There is no route to the destination.";
    case IP_TTL_EXPIRED_TRANSIT:
      return "The time to live ran out on the way to the destination.";
    case IP_TTL_EXPIRED_REASSEM:
      return "The time to reassemble the fragments ran out.";
    case IP_PARAM_PROBLEM:
      return "A router reported a problem with the IP header.";
    case IP_SOURCE_QUENCH:
      return "A router asked the sender to slow down.";
    case IP_OPTION_TOO_BIG:
      return "An IP option of the request was too big.";
    case IP_BAD_DESTINATION:
      return "No echo may go to this destination: the host name could not be resolved, or "
             "the address is 0.0.0.0, a broadcast or a multicast address. Nothing was sent.";
    case IP_GENERAL_FAILURE:
      return "The echo failed for a reason the system did not tell.";
    default:
      return nullptr;
  }
}

}  // namespace

std::string DescribeStatus(std::int32_t status, std::string_view program, bool over_ipv6) {
  if (status == IP_PACKET_TOO_BIG) {
    return std::string(
               "The echo is too big: it would have to be fragmented while the "
               "don't-fragment flag is set, or it is larger than any ") +
           (over_ipv6 ? "IPv6" : "IPv4") + " packet can carry.";
  }
  // Success is 0 and is answered here, so the errno test further down needs to cover positive
  // numbers only.
  if (const char* text = IcmpStatusText(status))
    return text;
  if (status == -1) {
    return "The ICMP socket could not be opened, so nothing was sent; to allow it, " +
           PermissionHint(program) + ".";
  }
  // What a failed socket open leaves behind: an errno, well below the
  // ICMP status numbers.
  if (status > 0 && status < IP_STATUS_BASE) {
    // The errno is given both as text and as a number: the text can vary with the system and its
    // locale, the number can be looked up.
    return "The ICMP socket could not be opened (" + std::string(std::strerror(status)) +
           ", error " + std::to_string(status) + "); to allow it, " + PermissionHint(program) + ".";
  }
  return "Unknown status " + std::to_string(status) + ".";
}

std::string DescribeBenchmarkStatus(std::int32_t status, std::string_view program, bool over_ipv6) {
  // The sizes follow from the 16-bit length fields: 65535 less 20 bytes of IPv4 header and 8 of
  // ICMP header is 65507. The IPv6 length does not count the fixed header, so only the 8 come off,
  // which leaves 65527.
  if (status == IP_PACKET_TOO_BIG) {
    return over_ipv6 ? "The size is above what one IPv6 echo can carry (65527 bytes of payload), "
                       "so nothing was sent."
                     : "The size is above what one IPv4 echo can carry (65507 bytes of payload), "
                       "so nothing was sent.";
  }
  return DescribeStatus(status, program, over_ipv6);
}

}  // namespace quarnel
