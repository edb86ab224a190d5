// The per-send options of a probe socket of any kind (ICMP, UDP, raw TCP):
// don't fragment, TTL (hop limit) and TOS (traffic class), each set on the
// socket only when it differs from the last value set.
#pragma once

#include <cstdint>
#include <optional>

#include "probe/address/IpAddress.h"

namespace quarnel {

class SendOptions {
 public:
  // Sets what the next send on `fd`, a socket of `family`, needs: 0, or the
  // errno of a refusal (after which that option is set again next time).
  int Apply(int fd, AddressFamily family, bool dont_fragment, std::uint8_t ttl, std::uint8_t tos);

 private:
  std::optional<bool> dont_fragment_;
  std::optional<std::uint8_t> ttl_;
  // A new socket's type of service (traffic class) is 0; its TTL follows
  // the system's default, which is not always 64.
  std::optional<std::uint8_t> tos_ = 0;
};

}  // namespace quarnel
