// The sockets that carry UDP and TCP probes. A UDP probe socket is an
// ordinary datagram socket, open to every user: the errors that routers and
// the destination send about its datagrams come through its error queue. A
// TCP probe socket is a raw TCP socket (root, or cap_net_raw) that sends the
// SYNs this process writes and sees the segments that answer them, through
// a filter that passes only segments to its own block of ports.
#pragma once

#include <cstdint>

#include "probe/address/IpAddress.h"
#include "probe/socket/UniqueFd.h"

namespace quarnel {

// The local ports that TCP probes leave from: above Linux's default range
// for ephemeral ports (32768-60999), so that no connection of this host's
// own is likely to hold one.
struct TcpPortBlock {
  std::uint16_t first = 61000;
  std::uint16_t count = 4096;
};

// A UDP socket bound to a port of the kernel's choosing, with the error
// queue and receive stamps asked for; or none with the errno in `error`.
UniqueFd OpenUdpProbeSocket(AddressFamily family, int& error);

// A raw TCP socket that passes only segments to `ports`, with the error
// queue and receive stamps asked for (IPv6: the kernel computes and checks
// the checksum); or none with the errno in `error` (EPERM for a user
// without cap_net_raw).
UniqueFd OpenTcpProbeSocket(AddressFamily family, TcpPortBlock ports, int& error);

}  // namespace quarnel
