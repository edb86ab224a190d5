// One ICMP or ICMPv6 socket of an address family, as the echo engine keeps it: an
// unprivileged ping socket where the system allows one, else a raw socket
// with a filter; errors about our echoes come through its error queue.
#pragma once

#include <cstdint>
#include <optional>

#include "probe/address/IpAddress.h"
#include "probe/packet/IcmpPacket.h"
#include "probe/socket/SendOptions.h"
#include "probe/socket/UniqueFd.h"

namespace quarnel {

class EchoSocket {
 public:
  // The socket, or nothing with the errno of the last refusal in `error`
  // (EPERM for a user that may open neither kind).
  static std::optional<EchoSocket> Open(AddressFamily family, int& error);

  int fd() const { return fd_.get(); }
  AddressFamily family() const { return family_; }
  PacketFraming framing() const { return framing_; }
  // The identifier that our requests carry and that replies to them carry:
  // the port a ping socket was bound to, or a random number for a raw socket.
  std::uint16_t identifier() const { return identifier_; }
  bool IsPingSocket() const { return ping_; }

  // Sets the socket options that the next send needs, each only when it
  // differs from the last one set: 0, or the errno of a refusal.
  int Apply(bool dont_fragment, std::uint8_t ttl, std::uint8_t tos);
  // A raw socket: puts the kernel filter on it that lets only what can be
  // an answer to our own echoes through, once, and locks it (see
  // EchoFilter.h). Attaching it costs some tens of microseconds, so the
  // engine asks for it only when another program's message has arrived: a
  // host where nothing else sends ICMP never pays for it. Whether the
  // socket is filtered now (a ping socket always is).
  bool FilterOthers();
  // Has the kernel report the transmit stamps that single sends ask for
  // (set on the first call only): whether it will.
  bool ReportTransmitStamps();

 private:
  EchoSocket(UniqueFd fd, AddressFamily family, PacketFraming framing, std::uint16_t identifier,
             bool ping)
      : fd_(std::move(fd)),
        family_(family),
        framing_(framing),
        identifier_(identifier),
        ping_(ping) {}

  UniqueFd fd_;
  AddressFamily family_;
  PacketFraming framing_;
  std::uint16_t identifier_;
  bool ping_;
  std::optional<bool> filtered_;  // whether the filter went on, once tried
  SendOptions options_;
  std::optional<bool> reports_stamps_;
};

}  // namespace quarnel
