// The echo engine over the system's ICMP sockets: one socket per address
// family, opened on first use and kept, with every probe in flight on it at
// once. Used from one thread at a time. A family's descriptor appears in
// Descriptors() with its socket, that is with the first probe of the family
// (or OpenSocket()); an event loop looks again after sending. Wait() without
// a bound returns at once when no probe is in flight.
#pragma once

#include <sys/socket.h>

#include <array>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "probe/engine/ForkWatch.h"
#include "probe/engine/HostEchoEngine.h"
#include "probe/engine/NodeSpares.h"
#include "probe/packet/EchoPayload.h"
#include "probe/receive/ErrorQuote.h"
#include "probe/socket/EchoSocket.h"

namespace quarnel {

struct ErrorQueueReport;
struct ReceivedIcmp;
class TransportProbes;

class SocketEchoEngine final : public HostEchoEngine {
 public:
  SocketEchoEngine();
  ~SocketEchoEngine() override;
  SocketEchoEngine(const SocketEchoEngine&) = delete;
  SocketEchoEngine& operator=(const SocketEchoEngine&) = delete;

  ProbeId Send(const EchoRequest& request) override;
  void Cancel(ProbeId id) override;
  std::size_t Outstanding() const override;
  std::vector<int> Descriptors() const override;
  std::optional<EngineClock::time_point> NextDeadline() const override;
  std::vector<FinishedProbe> Collect() override;
  void Wait(std::optional<EngineClock::time_point> until) override;
  std::optional<EchoOutcome> Await(ProbeId id) override;

  // Opens the family's socket unless it is open: 0, or the errno of the
  // refusal. Sending opens it too; this only tells early.
  int OpenSocket(AddressFamily family) override;
  // Opens the socket that UDP or TCP probes of the family go out on: 0, or
  // the errno of the refusal (EPERM: raw TCP needs root or cap_net_raw).
  int OpenTransport(AddressFamily family, ProbeProtocol protocol);
  // The identifier that the family's echoes carry, once its socket is open.
  std::optional<std::uint16_t> Identifier(AddressFamily family) const;
  // Whether the family's socket is an unprivileged ping socket.
  bool UsesPingSocket(AddressFamily family) const;

 private:
  struct InFlight {
    ProbeId id = 0;
    EchoRequest request;
    EchoTag tag{};
    // The caller's payload beyond the tag, up to its last byte that is not
    // zero: a reply must echo it exactly. Empty for the engine's own payload.
    std::vector<std::byte> payload_rest;
    // The sum of the ICMP message as sent (checksum field zero): what an
    // error's quoted checksum must come from.
    std::uint32_t icmp_sum = 0;
    EngineClock::time_point sent_at;
    // The wall clock at the send, against which the kernel's receive
    // stamps count.
    std::chrono::nanoseconds sent_wall{};
    EngineClock::time_point deadline;
    // Both send times moved to the kernel's transmit stamp.
    bool send_stamped = false;
  };

  // How the engine reads one socket: what a poll of its own last said of it,
  // and what no poll has told yet.
  struct Reading {
    // The revents of the engine's last poll, for the next read alone; none
    // when the caller polled (or nobody did).
    std::optional<short> ready;
    // Something may wait on the error queue that the receive queue does not
    // tell of: a transmit stamp asked for, or the pending error of a report
    // that a failed send took.
    bool error_queue_due = false;
    // When the socket was last read.
    EngineClock::time_point last_read{};
  };
  // Whether the next read looks where a poll saw something (or, with no
  // poll, where something can be), or only at the receive queue, as the
  // first look of an Await does.
  enum class Look : std::uint8_t { kWherever, kReceiveQueue };

  EchoSocket* SocketFor(AddressFamily family, int& error);
  Reading& ReadingOf(const EchoSocket& socket);
  void ForgetWhatAForkInherited();
  void Finish(ProbeId id, const EchoRequest& request, const EchoOutcome& outcome);
  void FinishUnsent(ProbeId id, const EchoRequest& request, EchoOutcome outcome);
  std::uint16_t FreeSequence();
  // Sends one request whose payload is `tag`, then `rest`, then zeros;
  // `icmp_sum` is set to the sum of its ICMP message.
  ssize_t SendPacket(EchoSocket& socket, const EchoRequest& request, std::uint16_t sequence,
                     const EchoTag& tag, std::span<const std::byte> rest, std::uint32_t& icmp_sum);
  // Whether an error that quotes `probe` with `quote` is about what it sent.
  // IPv6: `source` is where the request left from, if the report told.
  bool QuoteAgrees(const InFlight& probe, RequestQuote quote,
                   const std::optional<IpAddress>& source) const;

  // One message read into the engine's buffers, with its sender (for the
  // error queue: the quoted destination) and ancillary data.
  struct Received {
    sockaddr_storage name{};
    socklen_t name_length = 0;
    std::span<const std::byte> data;
    std::span<const std::byte> control;
  };
  ssize_t Receive(const EchoSocket& socket, int flags, Received& received);

  // Reading: a bounded number of messages per queue and call, so that a
  // flood of others' traffic cannot hold off the deadlines.
  void ReadAll(Look look);
  // Each reads at most `budget` messages. ReadErrorQueue returns the MTU of
  // the last local EMSGSIZE report read, 0 if none; ReadPackets how many
  // messages it took off the receive queue. ReadPackets stops early once
  // the probe that an Await reads for has finished.
  std::uint32_t ReadErrorQueue(EchoSocket& socket, int budget);
  int ReadPackets(EchoSocket& socket, int budget);
  // Moves a probe's send time to when the kernel says it left, if that
  // entry is a transmit stamp of ours; says whether it was one.
  bool TakeTransmitStamp(const EchoSocket& socket, const Received& message,
                         EngineClock::time_point read_at);
  void Judge(const EchoSocket& socket, const ErrorQueueReport& report,
             const std::optional<IpAddress>& destination, EngineClock::time_point read_at);
  void Judge(const EchoSocket& socket, const ReceivedIcmp& message,
             const std::optional<IpAddress>& sender, std::optional<std::uint8_t> ttl,
             std::optional<std::uint8_t> tos, EngineClock::time_point read_at,
             std::optional<std::chrono::nanoseconds> stamped);
  // The probe in flight that a message with these numbers is about, if any.
  InFlight* Match(const EchoSocket& socket, std::uint16_t identifier, std::uint16_t sequence,
                  std::span<const std::byte> echo_data, bool complete);
  void ExpireDeadlines(EngineClock::time_point now);
  // Blocks until a descriptor is ready or `until`; a signal ends it early.
  // Keeps what the poll saw of each socket for the next read.
  void Poll(std::optional<EngineClock::time_point> until);

  TransportProbes& Transport();

  std::array<std::optional<EchoSocket>, 2> sockets_;
  std::array<Reading, 2> reading_;
  // UDP and TCP probes, from the first one on.
  std::unique_ptr<TransportProbes> transport_;
  // The probes in flight, by sequence number, and the nodes of those that
  // ended.
  using InFlightMap = std::unordered_map<std::uint16_t, InFlight>;
  InFlightMap in_flight_;
  NodeSpares<InFlightMap> spares_;
  std::vector<FinishedProbe> finished_;
  // The probes that an Await waits on, innermost last.
  std::vector<ProbeId> awaited_;
  // The probe whose outcome ends the read under way (an Await's), or 0.
  ProbeId reading_for_ = 0;
  ProbeId next_id_ = 1;
  ForkWatch fork_;
  // Room for the largest request's header and payload; only as much as a
  // request's own bytes is written (its zeros are sent from elsewhere), so
  // that a process whose payloads are zeros never touches the rest.
  std::unique_ptr<std::byte[]> send_buffer_;
  std::unique_ptr<std::byte[]> receive_buffer_;
  std::unique_ptr<std::byte[]> control_buffer_;
};

}  // namespace quarnel
