#include "probe/engine/SocketEchoEngine.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "probe/address/IpAddress.h"
#include "probe/address/SocketAddress.h"
#include "probe/engine/EngineWaits.h"
#include "probe/engine/ReportOutcome.h"
#include "probe/engine/RoundTrip.h"
#include "probe/engine/TransportProbes.h"
#include "probe/packet/EchoChecksum.h"
#include "probe/packet/EchoSizes.h"
#include "probe/packet/Icmp6Packet.h"
#include "probe/packet/Icmp6Status.h"
#include "probe/packet/IcmpPacket.h"
#include "probe/packet/IcmpStatus.h"
#include "probe/receive/ErrorQueueReport.h"
#include "probe/receive/Icmp6ErrorQueue.h"
#include "probe/receive/IcmpErrorQueue.h"
#include "probe/receive/ReceivedIcmp.h"
#include "probe/socket/Route.h"
#include "probe/socket/TransmitStamp.h"
#include "rules/IcmpStatusCodes.h"

namespace quarnel {
namespace {

// Room for the largest IP datagram, header included.
constexpr std::size_t kReceiveBufferSize = 65536 + 64;
// Ancillary data of one message: an extended error with its address, TTL, TOS
// and the receive time.
constexpr std::size_t kControlBufferSize = 512;
// Messages read from each queue of a socket per call: a flood of others'
// ICMP on a raw socket must leave time for the deadlines.
constexpr int kReadsPerCall = 64;
// What an idle socket may have gathered, read before the next send: a raw
// socket's error queue takes the errors about every ICMP message this host
// sends (no filter sees that queue), and late answers to probes given up
// wait on either kind; a socket that nobody read fills, and then drops our
// answers. Read only once the socket has gone unread this long: until then
// nothing can have gathered enough to crowd ours out (a raw socket holds
// over a thousand messages), and a socket in use costs no drain.
constexpr int kReadsWhenIdle = 4096;
constexpr std::chrono::milliseconds kIdleBeforeDrain{100};
// Sends tried at once after a failure: the failure may be the pending error
// of an ICMP report that came in just before, which the kernel tells once.
constexpr int kSendTries = 4;
// Far beyond any use, and short of the clock's range.
constexpr std::chrono::hours kLongestTimeout{24 * 365};
// The earliest bytes of a request that are not zero: header and tag. The
// zeros after them (and after the caller's payload beyond the tag) are never
// written to the send buffer, nor summed.
constexpr std::size_t kWrittenPrefix = kIcmpHeaderSize + kEchoTagSize;
// What those zeros are sent from, a page at a time.
constexpr std::array<std::byte, 4096> kZeroPage{};
constexpr std::size_t kZeroPages =
    (kIcmpHeaderSize + kMaxEcho6Payload + kZeroPage.size() - 1) / kZeroPage.size();

std::size_t Index(AddressFamily family) {
  return family == AddressFamily::kIPv4 ? 0 : 1;
}

// The whole datagram of a request: IP header, ICMP header and payload.
std::size_t DatagramSize(const EchoRequest& request) {
  return request.payload_size +
         static_cast<std::size_t>(EchoHeaderBytes(request.destination.family));
}

std::chrono::microseconds Since(EngineClock::time_point from, EngineClock::time_point to) {
  return std::chrono::duration_cast<std::chrono::microseconds>(to - from);
}

}  // namespace

SocketEchoEngine::SocketEchoEngine()
    : send_buffer_(std::make_unique_for_overwrite<std::byte[]>(kIcmpHeaderSize + kMaxEcho6Payload)),
      // Left unzeroed: the kernel writes them, and only what it wrote is read.
      receive_buffer_(std::make_unique_for_overwrite<std::byte[]>(kReceiveBufferSize)),
      control_buffer_(std::make_unique_for_overwrite<std::byte[]>(kControlBufferSize)) {}

SocketEchoEngine::~SocketEchoEngine() = default;

void SocketEchoEngine::ForgetWhatAForkInherited() {
  if (!fork_.Forked()) {
    return;
  }
  // The parent goes on reading those sockets; a child that shared them would
  // take its parent's replies, and keep its parent's privileges.
  for (std::optional<EchoSocket>& socket : sockets_) {
    socket.reset();
  }
  reading_ = {};
  in_flight_.clear();
  transport_.reset();
  finished_.clear();
  fork_.Rebase();
}

EchoSocket* SocketEchoEngine::SocketFor(AddressFamily family, int& error) {
  std::optional<EchoSocket>& socket = sockets_[Index(family)];
  if (!socket) {
    // Not kept when refused: a later probe tries again, once the user has
    // allowed ping sockets.
    socket = EchoSocket::Open(family, error);
    if (socket) {
      reading_[Index(family)] = Reading{std::nullopt, false, Now()};
    }
  }
  return socket ? &*socket : nullptr;
}

SocketEchoEngine::Reading& SocketEchoEngine::ReadingOf(const EchoSocket& socket) {
  return reading_[Index(socket.family())];
}

int SocketEchoEngine::OpenTransport(AddressFamily family, ProbeProtocol protocol) {
  ForgetWhatAForkInherited();
  return Transport().Open(family, protocol);
}

int SocketEchoEngine::OpenSocket(AddressFamily family) {
  ForgetWhatAForkInherited();
  int error = 0;
  return SocketFor(family, error) != nullptr ? 0 : error;
}

std::optional<std::uint16_t> SocketEchoEngine::Identifier(AddressFamily family) const {
  const std::optional<EchoSocket>& socket = sockets_[Index(family)];
  return socket ? std::optional(socket->identifier()) : std::nullopt;
}

bool SocketEchoEngine::UsesPingSocket(AddressFamily family) const {
  const std::optional<EchoSocket>& socket = sockets_[Index(family)];
  return socket && socket->IsPingSocket();
}

void SocketEchoEngine::FinishUnsent(ProbeId id, const EchoRequest& request, EchoOutcome outcome) {
  outcome.sent = false;
  outcome.round_trip = std::chrono::microseconds{0};
  finished_.push_back(FinishedProbe{id, request, outcome});
  finished_.back().request.payload_data = {};
}

void SocketEchoEngine::Finish(ProbeId id, const EchoRequest& request, const EchoOutcome& outcome) {
  finished_.push_back(FinishedProbe{id, request, outcome});
}

std::uint16_t SocketEchoEngine::FreeSequence() {
  // Another probe of ours may still hold a number after the counter came
  // round; the caller makes sure that one is free.
  std::uint16_t sequence = NextEchoSequence();
  while (in_flight_.contains(sequence)) {
    sequence = NextEchoSequence();
  }
  return sequence;
}

ssize_t SocketEchoEngine::SendPacket(EchoSocket& socket, const EchoRequest& request,
                                     std::uint16_t sequence, const EchoTag& tag,
                                     std::span<const std::byte> rest, std::uint32_t& icmp_sum) {
  const std::size_t length = kIcmpHeaderSize + request.payload_size;
  std::byte* const packet = send_buffer_.get();
  std::byte* const payload = packet + kIcmpHeaderSize;
  const bool v4 = socket.family() == AddressFamily::kIPv4;
  WriteEchoRequestHeader(std::span<std::byte, kIcmpHeaderSize>(packet, kIcmpHeaderSize), !v4,
                         socket.identifier(), sequence);
  // The tag holds the caller's first bytes; of the others only those up to
  // the last that is not zero are written, and only they are summed: the
  // zeros after them add nothing. A ping socket fills the
  // checksum in itself, from the same bytes (its port is our identifier),
  // and so does any ICMPv6 socket (it covers a pseudo-header too); a raw
  // ICMP one sends ours.
  WriteEchoTag(std::span<std::byte>(payload, request.payload_size), tag);
  if (!rest.empty()) {
    std::memcpy(payload + kEchoTagSize, rest.data(), rest.size());
  }
  const std::size_t summed =
      rest.empty() ? std::min(length, kWrittenPrefix) : kWrittenPrefix + rest.size();
  icmp_sum = OnesComplementSum(std::span<const std::byte>(packet, summed));
  const std::uint16_t checksum = v4 ? FinishChecksum(icmp_sum) : 0;
  WriteChecksum(std::span<std::byte>(packet, kIcmpHeaderSize), checksum);
  SocketAddress to = ToSocketAddress(request.destination);
  // The zeros come from one page of zeros, given as often as they need it:
  // a large echo then touches no more memory of ours than a small one.
  const std::size_t written = std::min(length, kWrittenPrefix + rest.size());
  std::array<iovec, kZeroPages + 1> data{};
  data[0] = iovec{packet, written};
  std::size_t parts = 1;
  for (std::size_t at = written; at < length; at += kZeroPage.size()) {
    // sendmsg only reads what an iovec points at.
    data[parts++] =
        iovec{const_cast<std::byte*>(kZeroPage.data()), std::min(kZeroPage.size(), length - at)};
  }
  msghdr message{};
  message.msg_name = &to.storage;
  message.msg_namelen = to.length;
  message.msg_iov = data.data();
  message.msg_iovlen = parts;
  // The stamp is asked for by this send alone, so that the probes that need
  // none cost no stamp and no read of it.
  alignas(cmsghdr) std::array<std::byte, CMSG_SPACE(sizeof(std::uint32_t))> control{};
  if (request.transmit_stamp && socket.ReportTransmitStamps()) {
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    cmsghdr* const header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SO_TIMESTAMPING;
    header->cmsg_len = CMSG_LEN(sizeof(std::uint32_t));
    const std::uint32_t flags = TransmitStampRecording();
    std::memcpy(CMSG_DATA(header), &flags, sizeof flags);
    ReadingOf(socket).error_queue_due = true;
  }
  return ::sendmsg(socket.fd(), &message, MSG_DONTWAIT);
}

ProbeId SocketEchoEngine::Send(const EchoRequest& request) {
  ForgetWhatAForkInherited();
  const ProbeId id = next_id_++;
  if (request.protocol != ProbeProtocol::kIcmp) {
    Transport().Send(id, request, finished_);
    return id;
  }
  EchoOutcome outcome;
  if (IsRefusedDestination(request.destination)) {
    outcome.kind = EchoOutcomeKind::kRefused;
    outcome.refusal = Refusal::kBadDestination;
    outcome.status = IP_BAD_DESTINATION;
    FinishUnsent(id, request, outcome);
    return id;
  }
  if (request.payload_size > MaxEchoPayload(request.destination.family)) {
    outcome.kind = EchoOutcomeKind::kRefused;
    outcome.refusal = Refusal::kBadSize;
    outcome.status = IP_PACKET_TOO_BIG;
    FinishUnsent(id, request, outcome);
    return id;
  }
  int error = 0;
  EchoSocket* const socket = SocketFor(request.destination.family, error);
  if (socket == nullptr) {
    outcome.kind = EchoOutcomeKind::kRefused;
    outcome.refusal = Refusal::kNoSocket;
    outcome.error_number = error;
    outcome.status = IP_GENERAL_FAILURE;
    FinishUnsent(id, request, outcome);
    return id;
  }
  if (in_flight_.size() >= 0xFFFF) {
    error = ENOBUFS;
  } else {
    error = socket->Apply(request.dont_fragment, request.ttl, request.tos);
  }
  if (error != 0) {
    outcome.kind = EchoOutcomeKind::kLocalError;
    outcome.error_number = error;
    outcome.status = StatusOfErrno(error);
    FinishUnsent(id, request, outcome);
    return id;
  }

  // What a poll saw of the socket is older than what this send may draw.
  ReadingOf(*socket).ready.reset();
  if (in_flight_.empty() && Now() - ReadingOf(*socket).last_read > kIdleBeforeDrain) {
    ReadErrorQueue(*socket, kReadsWhenIdle);
    ReadPackets(*socket, kReadsWhenIdle);
  }
  const std::uint16_t sequence = FreeSequence();
  const EchoTag tag = request.payload_data.empty()
                          ? MakeEchoTag(ProcessEchoCookie(), id)
                          : MakeEchoTag(ProcessEchoCookie(),
                                        request.payload_data.first(std::min(
                                            request.payload_data.size(), request.payload_size)));
  const std::span<const std::byte> rest =
      PayloadBeyondTag(request.payload_data, request.payload_size);
  EngineClock::time_point sent_at = Now();
  std::chrono::nanoseconds sent_wall = WallClockNow();
  std::uint32_t icmp_sum = 0;
  ssize_t result = SendPacket(*socket, request, sequence, tag, rest, icmp_sum);
  // A datagram larger than the link it leaves by fails alike on every try,
  // and the kernel queues its own report of that link's MTU: one read tells
  // it from the pending error of a router's "fragmentation needed", which
  // fails a send with the same errno and lets the next one through.
  std::uint32_t local_mtu = 0;
  bool refused_here = false;
  if (result < 0) {
    // The failure may have been a report's pending error, told by the send
    // in place of the next read: its entry waits on the error queue.
    ReadingOf(*socket).error_queue_due = true;
  }
  if (result < 0 && errno == EMSGSIZE) {
    local_mtu = ReadErrorQueue(*socket, kReadsPerCall);
    refused_here = local_mtu != 0 && DatagramSize(request) > local_mtu;
    errno = EMSGSIZE;
  }
  // Otherwise reading the report that failed the send would take long enough
  // for the next one to come in under a flood; the reports stay queued for
  // Collect.
  for (int tried = 1; result < 0 && !refused_here && tried < kSendTries; ++tried) {
    sent_at = Now();
    sent_wall = WallClockNow();
    result = SendPacket(*socket, request, sequence, tag, rest, icmp_sum);
  }
  if (result < 0) {
    error = errno;
    if (!refused_here) {
      local_mtu = std::max(local_mtu, ReadErrorQueue(*socket, kReadsPerCall));
    }
    FinishUnsent(id, request, SendFailure(error, local_mtu));
    return id;
  }
  const auto timeout = std::clamp<std::chrono::milliseconds>(
      request.timeout, std::chrono::milliseconds{0}, kLongestTimeout);
  InFlight& probe =
      spares_.Put(in_flight_, sequence,
                  InFlight{id, request, tag, std::vector<std::byte>(rest.begin(), rest.end()),
                           icmp_sum, sent_at, sent_wall, sent_at + timeout});
  // Read during the send only: nothing may point at it afterwards.
  probe.request.payload_data = {};
  return id;
}

void SocketEchoEngine::Cancel(ProbeId id) {
  ForgetWhatAForkInherited();
  if (transport_) {
    transport_->Cancel(id);
  }
  spares_.TakeIf(in_flight_, [id](const auto& entry) { return entry.second.id == id; });
  std::erase_if(finished_, [id](const FinishedProbe& probe) { return probe.id == id; });
}

std::size_t SocketEchoEngine::Outstanding() const {
  if (fork_.Forked()) {
    return 0;
  }
  return in_flight_.size() + finished_.size() + (transport_ ? transport_->InFlightCount() : 0);
}

std::vector<int> SocketEchoEngine::Descriptors() const {
  std::vector<int> descriptors;
  if (fork_.Forked()) {
    return descriptors;
  }
  for (const std::optional<EchoSocket>& socket : sockets_) {
    if (socket) {
      descriptors.push_back(socket->fd());
    }
  }
  if (transport_) {
    transport_->AddDescriptors(descriptors);
  }
  return descriptors;
}

std::optional<EngineClock::time_point> SocketEchoEngine::NextDeadline() const {
  if (fork_.Forked()) {
    return std::nullopt;
  }
  if (!finished_.empty()) {
    return Now();
  }
  return Earlier(EarliestDeadline(in_flight_),
                 transport_ ? transport_->NextDeadline() : std::nullopt);
}

std::vector<FinishedProbe> SocketEchoEngine::Collect() {
  ForgetWhatAForkInherited();
  ReadAll(Look::kWherever);
  ExpireDeadlines(Now());
  return HandOut(finished_, awaited_);
}

void SocketEchoEngine::Wait(std::optional<EngineClock::time_point> until) {
  ForgetWhatAForkInherited();
  const std::optional<EngineClock::time_point> wake = Earlier(NextDeadline(), until);
  if (!wake && in_flight_.empty() && (!transport_ || transport_->InFlightCount() == 0)) {
    return;  // idle: nothing of ours could end the wait
  }
  Poll(wake);
}

std::optional<EchoOutcome> SocketEchoEngine::Await(ProbeId id) {
  ForgetWhatAForkInherited();
  const auto flying = std::find_if(in_flight_.begin(), in_flight_.end(),
                                   [id](const auto& entry) { return entry.second.id == id; });
  const std::optional<std::uint16_t> sequence =
      flying != in_flight_.end() ? std::optional(flying->first) : std::nullopt;
  const AwaitMark mark(awaited_, id);
  const ProbeId outer = std::exchange(reading_for_, id);
  for (bool first = true;; first = false) {
    if (std::optional<EchoOutcome> outcome = TakeFinished(finished_, id)) {
      reading_for_ = outer;
      return outcome;
    }
    const bool flies = sequence
                           ? in_flight_.contains(*sequence) && in_flight_.at(*sequence).id == id
                           : transport_ && transport_->Flies(id);
    if (!flies) {
      reading_for_ = outer;
      return std::nullopt;
    }
    // An answer from this host itself is there before the send call returns:
    // look once before waiting. Later looks follow the poll. Other probes'
    // finished outcomes are no reason to wake: they wait for their
    // collector, or for the hook.
    if (!first) {
      Poll(Earlier(Earlier(EarliestDeadline(in_flight_),
                           transport_ ? transport_->NextDeadline() : std::nullopt),
                   AwaitHookDue()));
    }
    ReadAll(first ? Look::kReceiveQueue : Look::kWherever);
    ExpireDeadlines(Now());
    reading_for_ = outer;
    RunAwaitHook();
    reading_for_ = id;
  }
}

void SocketEchoEngine::Poll(std::optional<EngineClock::time_point> until) {
  pollfd watched[6];
  std::size_t watched_index[2];
  std::size_t count = 0;
  for (std::size_t index = 0; index < sockets_.size(); ++index) {
    if (sockets_[index]) {
      watched_index[count] = index;
      watched[count++] = pollfd{sockets_[index]->fd(), POLLIN, 0};
    }
  }
  const std::size_t echo_sockets = count;
  if (transport_) {
    std::vector<int> others;
    transport_->AddDescriptors(others);
    for (const int fd : others) {
      watched[count++] = pollfd{fd, POLLIN, 0};
    }
  }
  const bool polled = PollUntil(std::span(watched, count), until) >= 0;
  for (std::size_t i = 0; i < echo_sockets; ++i) {
    reading_[watched_index[i]].ready =
        polled ? std::optional<short>(watched[i].revents) : std::nullopt;
  }
}

void SocketEchoEngine::ReadAll(Look look) {
  for (std::size_t index = 0; index < sockets_.size(); ++index) {
    if (!sockets_[index]) {
      continue;
    }
    EchoSocket& socket = *sockets_[index];
    Reading& reading = reading_[index];
    const std::optional<short> ready = std::exchange(reading.ready, std::nullopt);
    if (ready) {
      // The poll saw each queue: POLLIN stands for the receive queue,
      // POLLERR for the error queue or a pending error, which only a read
      // of the receive queue clears (its report may not have fitted in the
      // queue).
      if ((*ready & POLLERR) != 0) {
        ReadErrorQueue(socket, kReadsPerCall);
      }
      if ((*ready & (POLLIN | POLLERR)) != 0) {
        ReadPackets(socket, kReadsPerCall);
      }
      continue;
    }
    // Unpolled. Every report that the kernel queues for an echo leaves a
    // pending error, which the next read of the receive queue fails with;
    // what it does not tell of is marked due. The stamps go first, so that
    // a reply read next counts from its request's stamp.
    const bool errors_read = reading.error_queue_due;
    if (errors_read) {
      ReadErrorQueue(socket, kReadsPerCall);
    }
    const int taken = ReadPackets(socket, kReadsPerCall);
    // A caller woken by its own poll with nothing on the receive queue was
    // woken by the error queue: read it, so that it cannot wake the caller
    // again and again.
    if (look == Look::kWherever && taken == 0 && !errors_read) {
      ReadErrorQueue(socket, kReadsPerCall);
    }
  }
  if (transport_) {
    // Its deadlines too: it keeps them itself.
    transport_->Collect(Now(), finished_);
  }
}

TransportProbes& SocketEchoEngine::Transport() {
  if (!transport_) {
    transport_ = std::make_unique<TransportProbes>();
  }
  return *transport_;
}

ssize_t SocketEchoEngine::Receive(const EchoSocket& socket, int flags, Received& received) {
  iovec data{receive_buffer_.get(), kReceiveBufferSize};
  msghdr message{};
  message.msg_name = &received.name;
  message.msg_namelen = sizeof received.name;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control_buffer_.get();
  message.msg_controllen = kControlBufferSize;
  const ssize_t got = ::recvmsg(socket.fd(), &message, flags | MSG_DONTWAIT);
  received.name_length = message.msg_namelen;
  received.data = std::span<const std::byte>(receive_buffer_.get(),
                                             got < 0 ? 0 : static_cast<std::size_t>(got));
  received.control =
      std::span<const std::byte>(control_buffer_.get(), got < 0 ? 0 : message.msg_controllen);
  return got;
}

std::uint32_t SocketEchoEngine::ReadErrorQueue(EchoSocket& socket, int budget) {
  Reading& reading = ReadingOf(socket);
  reading.last_read = Now();
  std::uint32_t local_mtu = 0;
  for (int read = 0; read < budget; ++read) {
    Received message;
    const ssize_t got = Receive(socket, MSG_ERRQUEUE, message);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        reading.error_queue_due = false;
      }
      break;
    }
    const EngineClock::time_point read_at = Now();
    if (TakeTransmitStamp(socket, message, read_at)) {
      continue;
    }
    const ErrorQueueReport report =
        ReadErrorQueueReport(socket.family(), message.control, message.data);
    if (report.origin == ReportOrigin::kLocal) {
      // A refusal of our own latest send, which that send has reported.
      if (report.error_number == EMSGSIZE) {
        local_mtu = report.info;
      }
      continue;
    }
    // An IPv4 raw socket also gets each error whole, as a packet, quoted
    // IP header and all, and judges it from there: the queue's copy has
    // lost the quoted total length.
    if (report.origin == ReportOrigin::kIcmp &&
        (socket.IsPingSocket() || socket.family() == AddressFamily::kIPv6)) {
      Judge(socket, report, FromSocketAddress(message.name, message.name_length), read_at);
    }
  }
  return local_mtu;
}

int SocketEchoEngine::ReadPackets(EchoSocket& socket, int budget) {
  ReadingOf(socket).last_read = Now();
  int taken = 0;
  for (int read = 0; read < budget; ++read) {
    if (reading_for_ != 0 && !finished_.empty() && finished_.back().id == reading_for_) {
      break;  // what the Await waits for has come; the rest waits for the next read
    }
    Received message;
    const ssize_t got = Receive(socket, 0, message);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      }
      // The pending error of an error-queue entry, told once: the entry
      // itself says what it is about.
      ++taken;
      ReadErrorQueue(socket, kReadsPerCall);
      continue;
    }
    ++taken;
    const EngineClock::time_point read_at = Now();
    const bool v4 = socket.family() == AddressFamily::kIPv4;
    const ReceivedIcmp received =
        v4 ? ReadReceivedIcmp(message.data, socket.framing()) : ReadReceivedIcmp6(message.data);
    if (received.kind == ReceivedIcmpKind::kOther || received.identifier != socket.identifier()) {
      // Another program's ICMP on a raw socket: from now on the kernel
      // keeps it away, before it can wake us.
      socket.FilterOthers();
      continue;
    }
    std::optional<std::uint8_t> ttl, tos;
    std::optional<std::chrono::nanoseconds> stamped;
    if (v4) {
      const ControlInfo info = ParseControlMessages(message.control);
      ttl = info.ttl;
      tos = info.tos;
      stamped = info.received_at;
    } else {
      const Control6Info info = ParseControl6Messages(message.control);
      ttl = info.hop_limit;
      tos = info.traffic_class;
      stamped = info.received_at;
    }
    Judge(socket, received, FromSocketAddress(message.name, message.name_length), ttl, tos, read_at,
          stamped);
  }
  return taken;
}

bool SocketEchoEngine::TakeTransmitStamp(const EchoSocket& socket, const Received& message,
                                         EngineClock::time_point read_at) {
  const std::optional<TransmitStamp> stamp =
      ReadTransmitStamp(socket.family(), message.control, message.data);
  if (!stamp) {
    return false;
  }
  const auto found = in_flight_.find(stamp->sequence);
  if (stamp->identifier != socket.identifier() || found == in_flight_.end() ||
      found->second.send_stamped) {
    return true;
  }
  InFlight& probe = found->second;
  // The stamp counts only where it lies between the call and now: the wall
  // clock may have been stepped in between.
  const std::chrono::nanoseconds later = stamp->sent_at - probe.sent_wall;
  if (later < std::chrono::nanoseconds::zero() || later > read_at - probe.sent_at) {
    return true;
  }
  probe.sent_wall = stamp->sent_at;
  probe.sent_at += std::chrono::duration_cast<EngineClock::duration>(later);
  probe.send_stamped = true;
  return true;
}

SocketEchoEngine::InFlight* SocketEchoEngine::Match(const EchoSocket& socket,
                                                    std::uint16_t identifier,
                                                    std::uint16_t sequence,
                                                    std::span<const std::byte> echo_data,
                                                    bool complete) {
  if (identifier != socket.identifier()) {
    return nullptr;
  }
  const auto found = in_flight_.find(sequence);
  if (found == in_flight_.end()) {
    return nullptr;
  }
  InFlight& probe = found->second;
  if (probe.request.destination.family != socket.family() ||
      !EchoesSentPayload(echo_data,
                         SentPayload{probe.request.payload_size, probe.tag, probe.payload_rest},
                         complete)) {
    return nullptr;
  }
  return &probe;
}

bool SocketEchoEngine::QuoteAgrees(const InFlight& probe, RequestQuote quote,
                                   const std::optional<IpAddress>& source) const {
  SentRequest sent;
  sent.destination = probe.request.destination;
  sent.datagram_size = DatagramSize(probe.request);
  if (sent.destination.IsV4()) {
    sent.checksum = FinishChecksum(probe.icmp_sum);
  } else {
    // The route's source is what the kernel put in the pseudo-header, when
    // the report does not say where the request came from.
    const std::optional<IpAddress> from = source ? source : SourceTowards(sent.destination);
    if (!from) {
      return false;
    }
    sent.checksum = Icmp6Checksum(*from, sent.destination,
                                  DatagramSize(probe.request) - kIp6HeaderSize, probe.icmp_sum);
  }
  return quarnel::QuoteAgrees(quote, sent);
}

void SocketEchoEngine::Judge(const EchoSocket& socket, const ErrorQueueReport& report,
                             const std::optional<IpAddress>& destination,
                             EngineClock::time_point read_at) {
  if (!report.quotes_echo_request) {
    return;
  }
  InFlight* const probe =
      Match(socket, report.identifier, report.sequence, report.echo_data, false);
  if (probe == nullptr ||
      !QuoteAgrees(*probe, RequestQuote{destination, std::nullopt, report.checksum},
                   report.addressed_to)) {
    return;
  }
  std::optional<EchoOutcome> outcome = ErrorOutcome(socket.family(), report.type, report.code);
  if (!outcome) {
    return;
  }
  outcome->from = report.offender;
  if (outcome->kind == EchoOutcomeKind::kTooBig) {
    if (!NextHopMtuCounts(socket.family(), report.info, DatagramSize(probe->request))) {
      return;
    }
    outcome->next_hop_mtu = report.info;
  }
  outcome->round_trip = RoundTrip(probe->sent_at, probe->sent_wall, read_at, report.received_at);
  outcome->send_stamped = probe->send_stamped;
  Finish(probe->id, probe->request, *outcome);
  spares_.Take(in_flight_, report.sequence);
}

void SocketEchoEngine::Judge(const EchoSocket& socket, const ReceivedIcmp& message,
                             const std::optional<IpAddress>& sender,
                             std::optional<std::uint8_t> ttl, std::optional<std::uint8_t> tos,
                             EngineClock::time_point read_at,
                             std::optional<std::chrono::nanoseconds> stamped) {
  const bool reply = message.kind == ReceivedIcmpKind::kEchoReply;
  InFlight* const probe =
      Match(socket, message.identifier, message.sequence, message.echo_data, reply);
  if (probe == nullptr) {
    return;
  }
  const std::optional<IpAddress> from =
      message.has_ip_header ? std::optional(IpAddress::V4(message.source)) : sender;
  EchoOutcome outcome;
  if (reply) {
    // From whatever address: a NAT or load balancer may answer for the host.
    outcome.kind = EchoOutcomeKind::kReply;
    outcome.status = IP_SUCCESS;
    outcome.sent = true;
    outcome.reply_ttl = message.has_ip_header ? message.ttl : ttl.value_or(0);
    outcome.reply_tos = message.has_ip_header ? message.tos : tos.value_or(0);
    outcome.reply_dont_fragment = message.dont_fragment;
    outcome.reply_data_size = message.echo_data.size();
    const std::span<std::byte> sink = probe->request.reply_data;
    const std::size_t copied = std::min(sink.size(), message.echo_data.size());
    if (copied != 0) {
      std::memcpy(sink.data(), message.echo_data.data(), copied);
    }
  } else {
    // Only IPv4 raw sockets hand errors over as packets, with the quoted
    // IP header whole.
    if (socket.family() != AddressFamily::kIPv4 ||
        !QuoteAgrees(
            *probe,
            RequestQuote{IpAddress::V4(message.quoted_destination),
                         std::size_t{message.quoted_total_length}, message.quoted_checksum},
            std::nullopt)) {
      return;
    }
    std::optional<EchoOutcome> error = ErrorOutcome(socket.family(), message.type, message.code);
    if (!error) {
      return;
    }
    if (error->kind == EchoOutcomeKind::kTooBig &&
        !NextHopMtuCounts(socket.family(), message.next_hop_mtu, DatagramSize(probe->request))) {
      return;
    }
    outcome = *error;
    outcome.next_hop_mtu = message.next_hop_mtu;
  }
  outcome.from = from;
  outcome.round_trip = RoundTrip(probe->sent_at, probe->sent_wall, read_at, stamped);
  outcome.send_stamped = probe->send_stamped;
  Finish(probe->id, probe->request, outcome);
  spares_.Take(in_flight_, message.sequence);
}

void SocketEchoEngine::ExpireDeadlines(EngineClock::time_point now) {
  for (auto it = in_flight_.begin(); it != in_flight_.end();) {
    if (it->second.deadline > now) {
      ++it;
      continue;
    }
    Finish(it->second.id, it->second.request, TimedOut(Since(it->second.sent_at, now)));
    it = spares_.Take(in_flight_, it);
  }
}

}  // namespace quarnel
