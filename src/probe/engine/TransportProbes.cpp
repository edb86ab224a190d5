/*
 * Sends UDP and TCP probes without blocking, keeps a record of each one in flight, and turns the
 * errors and segments that come back into finished probes. Send checks a request, opens or reuses
 * the socket of its family and protocol, and records the probe only once the kernel has taken it.
 * Collect then reads the queues of each open socket, matches what it finds to those records, and
 * afterwards ends the probes whose deadline has passed. A TCP probe is held in two maps, by id and
 * by local port, which must change together. The sends share one buffer and the reads another, so
 * one call has to be done with its bytes before the next starts.
 */
#include "probe/engine/TransportProbes.h"

#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "probe/address/SocketAddress.h"
#include "probe/engine/EngineWaits.h"
#include "probe/engine/ReportOutcome.h"
#include "probe/engine/RoundTrip.h"
#include "probe/packet/EchoSizes.h"
#include "probe/packet/IcmpStatus.h"
#include "probe/packet/TcpSegment.h"
#include "probe/receive/ErrorQueueReport.h"
#include "probe/receive/ErrorQuote.h"
#include "probe/receive/Icmp6ErrorQueue.h"
#include "probe/receive/IcmpErrorQueue.h"
#include "probe/receive/TransportAnswer.h"
#include "probe/socket/Route.h"
#include "rules/IcmpStatusCodes.h"

namespace quarnel {
namespace {

constexpr std::size_t kBufferSize = TransportProbes::kReceiveBufferSize;
// Control data as the echo engine's: an extended error, its address, the
// hop limit and the receive stamp.
constexpr std::size_t kControlSize = 512;
// Messages read from each queue of a socket per call: others' traffic
// must leave time for the deadlines.
constexpr int kReadsPerCall = 64;
// Sends tried at once after a failure that may be the pending error of a
// report that came in just before (a UDP socket tells it on the next send).
constexpr int kSendTries = 4;
// Send cuts a longer timeout to this, 8760 hours, so that adding it to the send time cannot run
// past what the clock's type holds.
constexpr std::chrono::hours kLongestTimeout{24 * 365};
// Routes remembered for IPv4 TCP checksums before the memory starts again.
constexpr std::size_t kRememberedSources = 4096;

std::size_t FamilyIndex(AddressFamily family) {
  return family == AddressFamily::kIPv4 ? 0 : 1;
}

// Collect picks the sockets by the literal indices 0 and 1, so this order cannot change without
// changing it there too.
std::size_t ProtocolIndex(ProbeProtocol protocol) {
  return protocol == ProbeProtocol::kUdp ? 0 : 1;
}

// The size that is held against a link's MTU, both for a local refusal in Send and for a router's
// "too big" in Judge.
std::size_t DatagramSize(const EchoRequest& request) {
  return request.payload_size + EchoHeaderBytes(request.destination.family);
}

// The port of a sockaddr_in or sockaddr_in6: at the same place in both.
std::uint16_t PortOf(const sockaddr_storage& name, socklen_t length) {
  // A message without a full name has no port. Zero then matches no UDP probe, because Send
  // replaces a request's port 0 by a default before it records the probe.
  if (length < sizeof(sockaddr_in)) {
    return 0;
  }
  sockaddr_in address;
  std::memcpy(&address, &name, sizeof address);
  return ntohs(address.sin_port);
}

struct Message {
  sockaddr_storage name{};
  socklen_t name_length = 0;
  std::span<const std::byte> data;
  std::span<const std::byte> control;
};

// Reads one message and returns what recvmsg returned, with errno still its own. The spans in
// `message` point into the caller's buffers, so they hold only until the next read into these.
ssize_t Receive(int fd, int flags, std::span<std::byte> buffer, std::span<std::byte> control,
                Message& message) {
  iovec data{buffer.data(), buffer.size()};
  msghdr header{};
  header.msg_name = &message.name;
  header.msg_namelen = sizeof message.name;
  header.msg_iov = &data;
  header.msg_iovlen = 1;
  header.msg_control = control.data();
  header.msg_controllen = control.size();
  const ssize_t got = ::recvmsg(fd, &header, flags | MSG_DONTWAIT);
  message.name_length = header.msg_namelen;
  // With MSG_TRUNC among the flags the kernel reports the full length of a message, which may be
  // more than the buffer holds; the span must not reach past what was written. After a failure
  // both spans are empty.
  const std::size_t size = got < 0 ? 0 : std::min(static_cast<std::size_t>(got), buffer.size());
  message.data = std::span<const std::byte>(buffer.data(), size);
  message.control = std::span<const std::byte>(control.data(), got < 0 ? 0 : header.msg_controllen);
  return got;
}

}  // namespace

TransportProbes::TransportProbes()
    : send_buffer_(kBufferSize),
      receive_buffer_(std::make_unique_for_overwrite<std::byte[]>(kBufferSize)),
      control_(std::make_unique_for_overwrite<std::byte[]>(kControlSize)) {
  // Somewhere in the block, so that two processes seldom start on the same
  // port; and one UDP port of the traceroute range for the whole run, so
  // that a load-balanced path keeps its probes on one way.
  const std::uint32_t drawn = RandomSequence();
  next_local_port_ = static_cast<std::uint16_t>(drawn % ports_.count);
  // The upper 16 bits choose the UDP port, so it does not simply follow the TCP offset: a draw of
  // 0x00051234 gives the port five past the first, if the range has more than five.
  udp_port_ = static_cast<std::uint16_t>(kUdpFirstTracePort + (drawn >> 16) % kUdpTracePorts);
}

TransportProbes::~TransportProbes() = default;

// Hands out random words from a store of 64, filled anew when it is empty, so that most TCP probes
// cost no system call. Words go from the last to the first, and none is given twice from one
// filling.
std::uint32_t TransportProbes::RandomSequence() {
  if (random_left_ == 0) {
    // The kernel's pool: sequence numbers that no one off the path can
    // guess. It gives 256 bytes whole, blocking only until it is ready.
    ssize_t got = -1;
    do {
      got = ::getrandom(random_.data(), sizeof random_, 0);
    } while (got < 0 && errno == EINTR);
    // After a failure or a short read the whole store is filled from the library's device instead,
    // never left partly old.
    if (got != static_cast<ssize_t>(sizeof random_)) {
      std::random_device device;
      for (std::uint32_t& word : random_) {
        word = device();
      }
    }
    random_left_ = random_.size();
  }
  return random_[--random_left_];
}

// Returns the socket, opening it if need be, or null with `error` set. A failed opening is not
// remembered, so the next call tries again. An open socket stays for the life of the object, which
// keeps the returned pointer good across later calls.
TransportProbes::Socket* TransportProbes::SocketFor(AddressFamily family, ProbeProtocol protocol,
                                                    int& error) {
  std::optional<Socket>& socket = sockets_[FamilyIndex(family)][ProtocolIndex(protocol)];
  if (!socket) {
    UniqueFd fd = protocol == ProbeProtocol::kUdp ? OpenUdpProbeSocket(family, error)
                                                  : OpenTcpProbeSocket(family, ports_, error);
    if (fd) {
      socket = Socket{std::move(fd), {}};
    }
  }
  return socket ? &*socket : nullptr;
}

int TransportProbes::Open(AddressFamily family, ProbeProtocol protocol) {
  int error = 0;
  return SocketFor(family, protocol, error) != nullptr ? 0 : error;
}

// Goes round the block from where the last search stopped, so a port just given back is reused as
// late as possible. In a block of 4, offset 3 is followed by 0. Nothing is reserved here: Send
// enters the port in by_local_port_ after the send. Empty when every port has a probe in flight.
std::optional<std::uint16_t> TransportProbes::FreeLocalPort() {
  for (std::uint16_t tried = 0; tried < ports_.count; ++tried) {
    const std::uint16_t offset = next_local_port_;
    next_local_port_ = static_cast<std::uint16_t>((next_local_port_ + 1) % ports_.count);
    const auto port = static_cast<std::uint16_t>(ports_.first + offset);
    if (!by_local_port_.contains(port)) {
      return port;
    }
  }
  return std::nullopt;
}

// The datagram is the tag followed by zeros up to payload_size; the request's own payload_data is
// not sent. Send has made sure that the tag fits.
ssize_t TransportProbes::SendUdp(Socket& socket, const EchoRequest& request, std::uint16_t port,
                                 const EchoTag& tag) {
  WriteEchoTag(std::span<std::byte>(send_buffer_.data(), request.payload_size), tag);
  const SocketAddress to = ToSocketAddress(request.destination, port);
  const ssize_t sent = ::sendto(socket.fd.get(), send_buffer_.data(), request.payload_size,
                                MSG_DONTWAIT, to.get(), to.length);
  // The buffer goes back to zeros, since the next send writes only its own header or tag and
  // counts on zeros behind it. The caller judges the failure by errno, which is therefore kept
  // over the clearing.
  const int error = errno;
  std::fill_n(send_buffer_.begin(), kEchoTagSize, std::byte{0});
  errno = error;
  return sent;
}

// Builds the segment in the shared buffer and sends it; the SYN's data is the zeros behind the
// header. Fails with errno set, as sendto does, also when it never gets as far as sending.
ssize_t TransportProbes::SendTcp(Socket& socket, const EchoRequest& request, const TcpSyn& syn) {
  const IpAddress* source = nullptr;
  if (request.destination.IsV4()) {
    auto remembered = sources_.find(request.destination.bytes);
    if (remembered == sources_.end()) {
      // The memory is emptied whole rather than entry by entry: the 4097th destination clears it,
      // and the others are looked up again when they are next probed.
      if (sources_.size() >= kRememberedSources) {
        sources_.clear();
      }
      remembered =
          sources_.emplace(request.destination.bytes, SourceTowards(request.destination)).first;
    }
    // Without a source address the IPv4 checksum cannot be made, so this fails as a send without a
    // route would. For IPv6 `source` stays null.
    if (!remembered->second) {
      errno = ENETUNREACH;
      return -1;
    }
    source = &*remembered->second;
  }
  const std::size_t length = request.payload_size + kCountedTransportHeader;
  const std::span<std::byte> segment(send_buffer_.data(), length);
  WriteTcpSyn(segment, syn, source, request.destination);
  const SocketAddress to = ToSocketAddress(request.destination);
  const ssize_t sent =
      ::sendto(socket.fd.get(), segment.data(), length, MSG_DONTWAIT, to.get(), to.length);
  const int error = errno;
  std::fill_n(send_buffer_.begin(), kTcpHeaderSize, std::byte{0});
  errno = error;
  return sent;
}

// Every way out either adds one entry for this probe to `finished` or puts it in flight, never
// both. `finished` may also gain other probes, because a failed send reads the error queue.
void TransportProbes::Send(ProbeId id, const EchoRequest& request,
                           std::vector<FinishedProbe>& finished) {
  EchoOutcome outcome;
  const auto unsent = [&] {
    outcome.sent = false;
    finished.push_back(FinishedProbe{id, request, outcome});
    finished.back().request.payload_data = {};
  };
  const bool udp = request.protocol == ProbeProtocol::kUdp;
  const AddressFamily family = request.destination.family;
  if (IsRefusedDestination(request.destination)) {
    outcome.kind = EchoOutcomeKind::kRefused;
    outcome.refusal = Refusal::kBadDestination;
    outcome.status = IP_BAD_DESTINATION;
    return unsent();
  }
  // A UDP probe must carry its whole tag, which an error has to quote; a
  // TCP one the rest of its header.
  const std::size_t smallest = udp ? kEchoTagSize : kSmallestTcpPayloadSize;
  // The lower bound lets SendUdp write a whole tag and SendTcp a whole header; the upper one keeps
  // the datagram within what the family can carry.
  if (request.payload_size > MaxEchoPayload(family) || request.payload_size < smallest) {
    outcome.kind = EchoOutcomeKind::kRefused;
    outcome.refusal = Refusal::kBadSize;
    outcome.status = request.payload_size < smallest ? IP_BAD_REQ : IP_PACKET_TOO_BIG;
    return unsent();
  }
  int error = 0;
  Socket* const socket = SocketFor(family, request.protocol, error);
  if (socket == nullptr) {
    outcome.kind = EchoOutcomeKind::kRefused;
    outcome.refusal = Refusal::kNoSocket;
    outcome.error_number = error;
    outcome.status = IP_GENERAL_FAILURE;
    return unsent();
  }
  InFlight probe;
  probe.id = id;
  probe.request = request;
  probe.request.payload_data = {};
  probe.request.reply_data = {};
  // The request's port if it names one, else the default of the protocol: the port drawn for this
  // run for UDP, the fixed one for TCP.
  probe.port = request.port != 0 ? request.port : udp ? udp_port_ : kTcpDefaultPort;
  std::optional<std::uint16_t> local_port;
  if (!udp) {
    local_port = FreeLocalPort();
    probe.sequence = RandomSequence();
  }
  // The options belong to the socket, which all probes of this family and protocol share, so they
  // are set for this request before it is sent. A TCP probe that found no free port gets ENOBUFS
  // without touching them.
  error = udp || local_port ? socket->options.Apply(socket->fd.get(), family, request.dont_fragment,
                                                    request.ttl, request.tos)
                            : ENOBUFS;
  if (error != 0) {
    outcome.kind = EchoOutcomeKind::kLocalError;
    outcome.error_number = error;
    outcome.status = StatusOfErrno(error);
    return unsent();
  }
  probe.local_port = local_port.value_or(0);
  probe.tag = MakeEchoTag(ProcessEchoCookie(), id);
  const TcpSyn syn{probe.local_port, probe.port, probe.sequence};
  // Each try reads both clocks anew, so the round trip and the deadline count from the try that
  // went out. The tag, ports and sequence number stay the same over the tries.
  const auto send = [&] {
    probe.sent_at = EngineClock::now();
    probe.sent_wall = WallClockNow();
    return udp ? SendUdp(*socket, request, probe.port, probe.tag) : SendTcp(*socket, request, syn);
  };
  ssize_t result = send();
  std::uint32_t local_mtu = 0;
  bool refused_here = false;
  if (result < 0 && errno == EMSGSIZE) {
    // Larger than the link it leaves by, which fails every try alike; the
    // kernel queued its own report of that link's MTU.
    ReadErrors(family, request.protocol, *socket, kReadsPerCall, &local_mtu, finished);
    // For example, a datagram of 1528 bytes against a reported MTU of 1500 is refused here and not
    // tried again. If no report came, or the size fits the MTU, the EMSGSIZE may be an older
    // probe's pending error, and the send is repeated.
    refused_here = local_mtu != 0 && DatagramSize(request) > local_mtu;
    // Reading the queue until it is empty has overwritten errno, which the code below takes as the
    // reason of the failure.
    errno = EMSGSIZE;
  }
  // Counts the first send, so at most three more follow.
  for (int tried = 1; result < 0 && !refused_here && tried < kSendTries; ++tried) {
    result = send();
  }
  if (result < 0) {
    error = errno;
    if (!refused_here) {
      // The last try may have queued a report of its own, whose MTU belongs in the outcome. After
      // a refusal here it has been read already.
      ReadErrors(family, request.protocol, *socket, kReadsPerCall, &local_mtu, finished);
    }
    outcome = SendFailure(error, local_mtu);
    return unsent();
  }
  // A negative timeout becomes zero: such a probe is still sent, and ends at the next Collect
  // unless its answer is already there.
  const auto timeout = std::clamp<std::chrono::milliseconds>(
      request.timeout, std::chrono::milliseconds{0}, kLongestTimeout);
  probe.deadline = probe.sent_at + timeout;
  if (!udp) {
    by_local_port_.emplace(probe.local_port, id);
  }
  in_flight_.emplace(id, std::move(probe));
}

// Ends a probe without an outcome. Its port leaves by_local_port_ with it; an entry left behind
// would make the lookup by at() throw on a late answer.
bool TransportProbes::Cancel(ProbeId id) {
  const auto found = in_flight_.find(id);
  if (found == in_flight_.end()) {
    return false;
  }
  if (found->second.request.protocol == ProbeProtocol::kTcp) {
    by_local_port_.erase(found->second.local_port);
  }
  in_flight_.erase(found);
  return true;
}

void TransportProbes::AddDescriptors(std::vector<int>& descriptors) const {
  for (const auto& family : sockets_) {
    for (const std::optional<Socket>& socket : family) {
      if (socket) {
        descriptors.push_back(socket->fd.get());
      }
    }
  }
}

std::optional<EngineClock::time_point> TransportProbes::NextDeadline() const {
  return EarliestDeadline(in_flight_);
}

// Reads before it looks at the deadlines, so an answer already waiting in a queue wins over a
// timeout, as far as the read budget reaches.
void TransportProbes::Collect(EngineClock::time_point now, std::vector<FinishedProbe>& finished) {
  for (const AddressFamily family : {AddressFamily::kIPv4, AddressFamily::kIPv6}) {
    auto& sockets = sockets_[FamilyIndex(family)];
    if (sockets[0]) {
      ReadErrors(family, ProbeProtocol::kUdp, *sockets[0], kReadsPerCall, nullptr, finished);
      DrainDatagrams(family, *sockets[0], kReadsPerCall, finished);
    }
    if (sockets[1]) {
      ReadErrors(family, ProbeProtocol::kTcp, *sockets[1], kReadsPerCall, nullptr, finished);
      ReadSegments(family, *sockets[1], kReadsPerCall, finished);
    }
  }
  for (auto it = in_flight_.begin(); it != in_flight_.end();) {
    // A deadline equal to `now` has passed. The time reported is the real wait, not the timeout
    // asked for: sent at 0 ms with 1000 ms allowed and collected at 1004 ms gives 1004000
    // microseconds.
    if (it->second.deadline > now) {
      ++it;
      continue;
    }
    InFlight& probe = it->second;
    finished.push_back(FinishedProbe{
        probe.id, probe.request,
        TimedOut(std::chrono::duration_cast<std::chrono::microseconds>(now - probe.sent_at))});
    if (probe.request.protocol == ProbeProtocol::kTcp) {
      by_local_port_.erase(probe.local_port);
    }
    it = in_flight_.erase(it);
  }
}

void TransportProbes::End(InFlight& probe, EchoOutcome outcome,
                          std::vector<FinishedProbe>& finished) {
  outcome.sent = true;
  // The id is copied because the erase below destroys `probe`, which lives in the map. The
  // caller's reference is dead after this call as well.
  const ProbeId id = probe.id;
  finished.push_back(FinishedProbe{id, probe.request, outcome});
  if (probe.request.protocol == ProbeProtocol::kTcp) {
    by_local_port_.erase(probe.local_port);
  }
  in_flight_.erase(id);
}

// Takes up to `budget` reports off the error queue. `local_mtu` may be null; otherwise it receives
// the MTU of the last local EMSGSIZE report and is left alone if there is none, so callers start
// it at 0. An interrupted read uses up one of the budget too.
void TransportProbes::ReadErrors(AddressFamily family, ProbeProtocol protocol, Socket& socket,
                                 int budget, std::uint32_t* local_mtu,
                                 std::vector<FinishedProbe>& finished) {
  const std::span<std::byte> control(control_.get(), kControlSize);
  for (int read = 0; read < budget; ++read) {
    Message message;
    if (Receive(socket.fd.get(), MSG_ERRQUEUE, ReceiveBuffer(), control, message) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    const EngineClock::time_point read_at = EngineClock::now();
    const ErrorQueueReport report = ReadErrorQueueReport(family, message.control, message.data);
    if (report.origin == ReportOrigin::kLocal) {
      if (report.error_number == EMSGSIZE && local_mtu != nullptr) {
        *local_mtu = report.info;
      }
    } else if (report.origin == ReportOrigin::kIcmp) {
      Judge(protocol, report, FromSocketAddress(message.name, message.name_length),
            PortOf(message.name, message.name_length), message.data, read_at, finished);
    }
  }
}

// Finds a UDP probe by the number in its quoted tag, and a TCP probe by the quoted source port.
// TCP has no use for `quoted_port`, as the quoted header holds both ports. The address the quoted
// packet went to must be the probed one in either case; if it is unknown, nothing matches.
TransportProbes::InFlight* TransportProbes::Quoted(ProbeProtocol protocol,
                                                   const std::optional<IpAddress>& destination,
                                                   std::uint16_t quoted_port,
                                                   std::span<const std::byte> quoted) {
  InFlight* probe = nullptr;
  if (protocol == ProbeProtocol::kUdp) {
    const std::optional<std::uint64_t> number = QuotedProbeNumber(quoted);
    const auto found = number ? in_flight_.find(*number) : in_flight_.end();
    if (found == in_flight_.end() || found->second.request.protocol != ProbeProtocol::kUdp ||
        quoted_port != found->second.port ||
        !EchoesSentPayload(quoted,
                           SentPayload{found->second.request.payload_size, found->second.tag, {}},
                           false)) {
      return nullptr;
    }
    probe = &found->second;
  } else {
    const std::optional<QuotedTcp> tcp = ReadQuotedTcp(quoted);
    const auto owner = tcp ? by_local_port_.find(tcp->source_port) : by_local_port_.end();
    if (owner == by_local_port_.end()) {
      return nullptr;
    }
    // at() relies on each port in by_local_port_ having its probe in in_flight_, which Send,
    // Cancel, End and Collect keep true.
    probe = &in_flight_.at(owner->second);
    if (tcp->destination_port != probe->port || tcp->sequence != probe->sequence) {
      return nullptr;
    }
  }
  if (!destination || !SameHostAddress(*destination, probe->request.destination)) {
    return nullptr;
  }
  return probe;
}

// Ends the quoted probe with what the error says. A report that matches no probe, has no outcome,
// or names an MTU that does not count is passed over, and the probe goes on waiting for a better
// answer or its deadline.
void TransportProbes::Judge(ProbeProtocol protocol, const ErrorQueueReport& report,
                            const std::optional<IpAddress>& destination, std::uint16_t quoted_port,
                            std::span<const std::byte> quoted, EngineClock::time_point read_at,
                            std::vector<FinishedProbe>& finished) {
  InFlight* const probe = Quoted(protocol, destination, quoted_port, quoted);
  if (probe == nullptr) {
    return;
  }
  const AddressFamily family = probe->request.destination.family;
  std::optional<EchoOutcome> outcome = ErrorOutcome(family, report.type, report.code);
  if (!outcome) {
    return;
  }
  outcome->from = report.offender;
  if (outcome->kind == EchoOutcomeKind::kTooBig) {
    if (!NextHopMtuCounts(family, report.info, DatagramSize(probe->request))) {
      return;
    }
    outcome->next_hop_mtu = report.info;
  }
  // "Port unreachable" from the destination itself: the datagram arrived
  // whole, as an echo reply would say. From anyone else it is an error.
  if (IsPortUnreachable(family, report.type, report.code) && report.offender &&
      SameHostAddress(*report.offender, probe->request.destination)) {
    outcome->kind = EchoOutcomeKind::kReply;
    outcome->status = IP_SUCCESS;
    outcome->answer = ProbeAnswer::kPortUnreachable;
  }
  outcome->round_trip = RoundTrip(probe->sent_at, probe->sent_wall, read_at, report.received_at);
  End(*probe, *outcome, finished);
}

void TransportProbes::ReadSegments(AddressFamily family, Socket& socket, int budget,
                                   std::vector<FinishedProbe>& finished) {
  const std::span<std::byte> control(control_.get(), kControlSize);
  for (int read = 0; read < budget; ++read) {
    Message message;
    if (Receive(socket.fd.get(), 0, ReceiveBuffer(), control, message) < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      }
      // This overwrites the shared buffers, which is harmless after a failed read as no message is
      // held. The failure has used up one of the budget, so an error that keeps coming back cannot
      // hold the loop forever.
      ReadErrors(family, ProbeProtocol::kTcp, socket, kReadsPerCall, nullptr, finished);
      continue;
    }
    const EngineClock::time_point read_at = EngineClock::now();
    const std::optional<IpAddress> sender = FromSocketAddress(message.name, message.name_length);
    const std::optional<ReceivedTcp> tcp = ReadReceivedTcp(family, message.data, sender);
    if (!tcp) {
      continue;
    }
    const auto owner = by_local_port_.find(tcp->destination_port);
    if (owner == by_local_port_.end()) {
      continue;
    }
    InFlight& probe = in_flight_.at(owner->second);
    const std::size_t data_bytes = TcpDataBytes(probe.request.payload_size);
    // A SYN-ACK has SYN and ACK without RST. A reset needs its ACK bit, since without it the
    // acknowledgement number means nothing and could not tie the segment to the probe.
    const bool syn_ack = (tcp->flags & (kTcpSyn | kTcpAck | kTcpRst)) == (kTcpSyn | kTcpAck);
    const bool reset = (tcp->flags & (kTcpRst | kTcpAck)) == (kTcpRst | kTcpAck);
    // A SYN takes one sequence number and its data one per byte: after 1000 with 12 bytes, a peer
    // acknowledges 1001 if it left the data and 1013 if it took it. That is why the check needs
    // the data size too.
    if (!SameHostAddress(tcp->source, probe.request.destination) ||
        tcp->source_port != probe.port || !(syn_ack || reset) ||
        !AcknowledgesSyn(tcp->acknowledgement, probe.sequence, data_bytes)) {
      continue;
    }
    std::optional<std::uint8_t> ttl = tcp->ttl;
    std::optional<std::chrono::nanoseconds> stamped;
    if (family == AddressFamily::kIPv4) {
      stamped = ParseControlMessages(message.control).received_at;
    } else {
      // An IPv6 raw socket delivers no IP header, so the hop limit comes from the control data,
      // while for IPv4 the TTL was read with the segment.
      const Control6Info info = ParseControl6Messages(message.control);
      ttl = info.hop_limit;
      stamped = info.received_at;
    }
    EchoOutcome outcome;
    outcome.kind = EchoOutcomeKind::kReply;
    outcome.status = IP_SUCCESS;
    outcome.answer = syn_ack ? ProbeAnswer::kSynAck : ProbeAnswer::kReset;
    outcome.from = tcp->source;
    outcome.reply_ttl = ttl.value_or(0);
    outcome.round_trip = RoundTrip(probe.sent_at, probe.sent_wall, read_at, stamped);
    End(probe, outcome, finished);
  }
}

// The queue is emptied although nothing in it is used, as waiting datagrams would keep the
// descriptor readable and wake an event loop again and again.
void TransportProbes::DrainDatagrams(AddressFamily family, Socket& socket, int budget,
                                     std::vector<FinishedProbe>& finished) {
  // A service on the probed port may answer: what it says tells nothing
  // about which probe arrived, and is dropped unread.
  for (int read = 0; read < budget; ++read) {
    std::byte sink[1];
    // One byte of room is enough: the kernel discards the rest of a datagram that does not fit. An
    // empty datagram returns 0 and counts as read.
    if (::recv(socket.fd.get(), sink, sizeof sink, MSG_DONTWAIT | MSG_TRUNC) >= 0) {
      continue;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      break;
    }
    // The pending error of a report, told once: the report itself is queued.
    ReadErrors(family, ProbeProtocol::kUdp, socket, kReadsPerCall, nullptr, finished);
  }
}

}  // namespace quarnel
