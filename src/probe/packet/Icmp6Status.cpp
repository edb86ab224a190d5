#include "probe/packet/Icmp6Status.h"

#include "rules/IcmpStatusCodes.h"

namespace quarnel {

std::optional<std::int32_t> StatusOfIcmp6Error(std::uint8_t type, std::uint8_t code) {
  switch (type) {
    case kIcmp6DestinationUnreachable:
      switch (code) {
        case kIcmp6NoRoute:
          return IP_DEST_NET_UNREACHABLE;
        case kIcmp6PortUnreachable:
          return IP_DEST_PORT_UNREACHABLE;
        default:
          // Address unreachable, administratively prohibited, beyond the
          // source's scope, a policy or reject route and codes yet to come:
          // to the user the host cannot be reached, as with ICMP's own
          // "other" unreachable codes.
          return IP_DEST_HOST_UNREACHABLE;
      }
    case kIcmp6PacketTooBig:
      return IP_PACKET_TOO_BIG;
    case kIcmp6TimeExceeded:
      // Hop limit and reassembly alike, as ICMP's time exceeded.
      return IP_TTL_EXPIRED_TRANSIT;
    case kIcmp6ParameterProblem:
      return IP_PARAM_PROBLEM;
    default:
      return std::nullopt;
  }
}

}  // namespace quarnel
