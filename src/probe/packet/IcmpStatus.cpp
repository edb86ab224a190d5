#include "probe/packet/IcmpStatus.h"

#include <cerrno>

#include "rules/IcmpStatusCodes.h"

namespace quarnel {

std::optional<std::int32_t> StatusOfIcmpError(std::uint8_t type, std::uint8_t code) {
  switch (type) {
    case kIcmpDestinationUnreachable:
      switch (code) {
        case kIcmpNetUnreachable:
          return IP_DEST_NET_UNREACHABLE;
        case kIcmpHostUnreachable:
          return IP_DEST_HOST_UNREACHABLE;
        case kIcmpProtocolUnreachable:
          return IP_DEST_PROT_UNREACHABLE;
        case kIcmpPortUnreachable:
          return IP_DEST_PORT_UNREACHABLE;
        case kIcmpFragmentationNeeded:
          return IP_PACKET_TOO_BIG;
        default:
          // Administratively prohibited, unknown host and the like: to the
          // user the host cannot be reached.
          return IP_DEST_HOST_UNREACHABLE;
      }
    case kIcmpTimeExceeded:
      return IP_TTL_EXPIRED_TRANSIT;
    case kIcmpParameterProblem:
      return IP_PARAM_PROBLEM;
    case kIcmpSourceQuench:
    case kIcmpRedirect:
      return std::nullopt;
    default:
      return IP_GENERAL_FAILURE;
  }
}

std::int32_t StatusOfErrno(int error) {
  switch (error) {
    case EMSGSIZE:
      return IP_PACKET_TOO_BIG;
    case ENETUNREACH:
      return IP_DEST_NET_UNREACHABLE;
    case EHOSTUNREACH:
      return IP_DEST_HOST_UNREACHABLE;
    case EACCES:
      // What the kernel says to an echo towards a broadcast address on a
      // socket without SO_BROADCAST, which we never set.
      return IP_BAD_DESTINATION;
    default:
      return IP_GENERAL_FAILURE;
  }
}

}  // namespace quarnel
