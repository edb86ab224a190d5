/*
 * Turns ICMP errors and failed sends into outcomes. ErrorOutcome needs both a kind and a status
 * number for the type and code, while SendFailure works from an errno. Neither sets `from` or the
 * round trip, which stay at their defaults for the caller to fill in.
 */
#include "probe/engine/ReportOutcome.h"

#include <cerrno>

#include "probe/packet/Icmp6Status.h"
#include "probe/packet/IcmpStatus.h"

namespace quarnel {
namespace {

// The family must be told apart first, because the numbers overlap: type 3 is destination
// unreachable in ICMP but time exceeded in ICMPv6. "Too big" is a code of destination unreachable
// in IPv4 and a type of its own in IPv6.
std::optional<EchoOutcomeKind> KindOfReport(AddressFamily family, std::uint8_t type,
                                            std::uint8_t code) {
  if (family == AddressFamily::kIPv4) {
    if (type == kIcmpDestinationUnreachable) {
      return code == kIcmpFragmentationNeeded ? EchoOutcomeKind::kTooBig
                                              : EchoOutcomeKind::kUnreachable;
    }
    if (type == kIcmpTimeExceeded) {
      return EchoOutcomeKind::kTimeExceeded;
    }
    if (type == kIcmpParameterProblem) {
      return EchoOutcomeKind::kParameterProblem;
    }
    return std::nullopt;
  }
  if (type == kIcmp6DestinationUnreachable) {
    return EchoOutcomeKind::kUnreachable;
  }
  if (type == kIcmp6PacketTooBig) {
    return EchoOutcomeKind::kTooBig;
  }
  if (type == kIcmp6TimeExceeded) {
    return EchoOutcomeKind::kTimeExceeded;
  }
  if (type == kIcmp6ParameterProblem) {
    return EchoOutcomeKind::kParameterProblem;
  }
  return std::nullopt;
}

}  // namespace

std::optional<EchoOutcome> ErrorOutcome(AddressFamily family, std::uint8_t type,
                                        std::uint8_t code) {
  const std::optional<EchoOutcomeKind> kind = KindOfReport(family, type, code);
  const std::optional<std::int32_t> status = family == AddressFamily::kIPv4
                                                 ? StatusOfIcmpError(type, code)
                                                 : StatusOfIcmp6Error(type, code);
  // Either lookup can turn the report down, and then the probe is not ended by it.
  if (!kind || !status) {
    return std::nullopt;
  }
  EchoOutcome outcome;
  outcome.kind = *kind;
  outcome.status = *status;
  outcome.sent = true;
  outcome.icmp_type = type;
  outcome.icmp_code = code;
  return outcome;
}

// `sent` keeps its default of false on both branches, as the kernel refused the datagram.
EchoOutcome SendFailure(int error, std::uint32_t local_mtu) {
  EchoOutcome outcome;
  if (error == EMSGSIZE) {
    outcome.kind = EchoOutcomeKind::kTooBig;
    outcome.too_big_locally = true;
    outcome.next_hop_mtu = local_mtu;
  } else {
    outcome.kind = EchoOutcomeKind::kLocalError;
  }
  outcome.error_number = error;
  outcome.status = StatusOfErrno(error);
  return outcome;
}

// The codes differ as well as the types: type 3 code 3 in ICMP, type 1 code 4 in ICMPv6.
bool IsPortUnreachable(AddressFamily family, std::uint8_t type, std::uint8_t code) {
  return family == AddressFamily::kIPv4
             ? type == kIcmpDestinationUnreachable && code == kIcmpPortUnreachable
             : type == kIcmp6DestinationUnreachable && code == kIcmp6PortUnreachable;
}

}  // namespace quarnel
