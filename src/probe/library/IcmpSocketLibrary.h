// The real ICMP library: echoes through the system echo engine.
#pragma once

#include <cstdint>
#include <memory>

#include "probe/library/IcmpApi.h"

namespace quarnel {

// A handle is a view of the engine's IPv4 socket, which the engine opens on
// first use and keeps: no socket is opened or closed per echo. The first
// bytes of every payload (up to 8) carry a cookie drawn once per process in
// place of the caller's bytes, and the echoed data handed back carries it
// too. A reply is taken by identifier, sequence number and cookie from
// whatever address it comes, on either kind of socket. IP options are not
// sent: a request with options is refused with IP_BAD_OPTION.
class IcmpSocketLibrary final : public IcmpLibrary {
 public:
  // A handle once the engine has an IPv4 socket: an unprivileged ping socket
  // where the system allows one, else a raw socket. When neither opens:
  // null, with the errno of the raw socket's refusal (EPERM for a user
  // without cap_net_raw) as last-error code.
  std::unique_ptr<IcmpFile> CreateFile() override;
  // The same over the engine's IPv6 socket (ICMPv6 ping socket, else raw).
  std::unique_ptr<Icmp6File> Create6File() override;
  // The engine's answer for the route to `destination`.
  std::uint32_t OutgoingInterfaceMtu(const IpAddress& destination) override;
};

// The real library, over the process's echo engine (see EngineChoice.h). The
// front ends hand it (or, in tests, a modelled one) to the code that sends.
IcmpLibrary& SystemIcmpLibrary();

}  // namespace quarnel
