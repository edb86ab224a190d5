// The real ICMP library: echoes over Linux ICMP sockets.
#pragma once

#include <cstdint>
#include <memory>

#include "probe/IcmpApi.h"

namespace quarnel {

// The first bytes of every payload (up to 8) carry a cookie drawn once per
// process in place of the caller's bytes, and the echoed data handed back
// carries it too. A reply is taken by identifier, sequence number and cookie
// from whatever address it comes, on either kind of socket.
class IcmpSocketLibrary final : public IcmpLibrary {
 public:
  // An unprivileged ping socket where the system allows one, else a raw
  // socket. When neither opens: null, with the errno of the raw socket's
  // refusal (EPERM for a user without cap_net_raw) as last-error code.
  std::unique_ptr<IcmpFile> CreateFile() override;
};

// Destinations that no echo may go to: 0.0.0.0, the all-ones address (which
// is also what an unresolved host gives) and multicast. A directed broadcast
// the kernel refuses on its own, as the socket never allows broadcasts.
bool IsRefusedDestination(std::uint32_t address);

}  // namespace quarnel
