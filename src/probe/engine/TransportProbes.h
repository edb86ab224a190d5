// Probes carried by UDP and TCP, for a destination that does not answer
// echoes: the part of the system engine (SocketEchoEngine) that sends them
// and reads what answers them, on sockets of its own, one per family and
// protocol, opened on first use.
//
// UDP: a datagram to a port, its payload the process's cookie and the
// probe's number. Routers' errors and the destination's "port unreachable"
// come through the socket's error queue, and count only where the quote
// holds the whole tag. TCP: a SYN from a port of our own block to the port
// asked for, with a random initial sequence number and the probe's data,
// don't fragment set as asked. The destination's SYN-ACK or reset counts
// only from the probed address and port, to the probe's port, acknowledging
// its sequence number; an error only when its quote names the probe's ports
// and sequence number. This host's kernel resets the connection that a
// SYN-ACK offers, as it knows none.
#pragma once

#include <sys/socket.h>

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "probe/engine/EchoEngine.h"
#include "probe/packet/EchoPayload.h"
#include "probe/packet/TcpSegment.h"
#include "probe/socket/SendOptions.h"
#include "probe/socket/TransportSocket.h"
#include "probe/socket/UniqueFd.h"

namespace quarnel {

struct ErrorQueueReport;

class TransportProbes {
 public:
  // Room for the largest datagram.
  static constexpr std::size_t kReceiveBufferSize = 65536 + 64;

  TransportProbes();
  ~TransportProbes();
  TransportProbes(const TransportProbes&) = delete;
  TransportProbes& operator=(const TransportProbes&) = delete;

  // Sends `request` (UDP or TCP) as probe `id`; a probe that cannot go is
  // finished into `finished` at once.
  void Send(ProbeId id, const EchoRequest& request, std::vector<FinishedProbe>& finished);
  // Forgets a probe in flight; whether it was one of these.
  bool Cancel(ProbeId id);
  bool Flies(ProbeId id) const { return in_flight_.contains(id); }
  std::size_t InFlightCount() const { return in_flight_.size(); }
  // The open sockets' descriptors.
  void AddDescriptors(std::vector<int>& descriptors) const;
  std::optional<EngineClock::time_point> NextDeadline() const;
  // Reads what the sockets hold (a bounded number of messages each) and
  // ends the probes whose deadline has passed, into `finished`.
  void Collect(EngineClock::time_point now, std::vector<FinishedProbe>& finished);
  // Opens the socket of the family and protocol unless it is open: 0, or
  // the errno of the refusal (EPERM: TCP without the privilege).
  int Open(AddressFamily family, ProbeProtocol protocol);

 private:
  struct InFlight {
    ProbeId id = 0;
    EchoRequest request;
    std::uint16_t port = 0;        // the destination port as sent
    std::uint16_t local_port = 0;  // TCP: ours
    std::uint32_t sequence = 0;    // TCP: the initial sequence number
    EchoTag tag{};                 // UDP: what the payload starts with
    EngineClock::time_point sent_at{};
    std::chrono::nanoseconds sent_wall{};
    EngineClock::time_point deadline{};
  };
  struct Socket {
    UniqueFd fd;
    SendOptions options;
  };

  Socket* SocketFor(AddressFamily family, ProbeProtocol protocol, int& error);
  ssize_t SendUdp(Socket& socket, const EchoRequest& request, std::uint16_t port,
                  const EchoTag& tag);
  ssize_t SendTcp(Socket& socket, const EchoRequest& request, const TcpSyn& syn);
  std::optional<std::uint16_t> FreeLocalPort();
  std::uint32_t RandomSequence();

  void ReadErrors(AddressFamily family, ProbeProtocol protocol, Socket& socket, int budget,
                  std::uint32_t* local_mtu, std::vector<FinishedProbe>& finished);
  void ReadSegments(AddressFamily family, Socket& socket, int budget,
                    std::vector<FinishedProbe>& finished);
  void DrainDatagrams(AddressFamily family, Socket& socket, int budget,
                      std::vector<FinishedProbe>& finished);
  // The probe in flight that an error quotes, if its quote agrees.
  InFlight* Quoted(ProbeProtocol protocol, const std::optional<IpAddress>& destination,
                   std::uint16_t quoted_port, std::span<const std::byte> quoted);
  void Judge(ProbeProtocol protocol, const ErrorQueueReport& report,
             const std::optional<IpAddress>& destination, std::uint16_t quoted_port,
             std::span<const std::byte> quoted, EngineClock::time_point read_at,
             std::vector<FinishedProbe>& finished);
  void End(InFlight& probe, EchoOutcome outcome, std::vector<FinishedProbe>& finished);

  // [family][protocol: 0 UDP, 1 TCP]
  std::array<std::array<std::optional<Socket>, 2>, 2> sockets_;
  std::unordered_map<ProbeId, InFlight> in_flight_;
  std::unordered_map<std::uint16_t, ProbeId> by_local_port_;  // TCP probes in flight
  TcpPortBlock ports_;
  std::uint16_t next_local_port_ = 0;  // within the block
  std::uint16_t udp_port_;             // the default UDP destination port
  // IPv4 TCP checksums cover the source address that the route gives.
  std::map<std::array<std::uint8_t, 16>, std::optional<IpAddress>> sources_;
  std::span<std::byte> ReceiveBuffer() { return {receive_buffer_.get(), kReceiveBufferSize}; }

  // Zero but for the header or tag of the send under way.
  std::vector<std::byte> send_buffer_;
  // Left unzeroed: the kernel writes them, and only what it wrote is read.
  std::unique_ptr<std::byte[]> receive_buffer_;
  std::unique_ptr<std::byte[]> control_;
  std::array<std::uint32_t, 64> random_{};
  std::size_t random_left_ = 0;
};

}  // namespace quarnel
