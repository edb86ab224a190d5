// The ICMP library as it was before the echo engine: every handle opens,
// configures and closes a socket of its own, and one echo is in flight at a
// time. Kept as the peer that the engine's cost is measured against.
#include "peers/OneSocketPerProbeLibrary.h"

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "probe/library/IcmpSocketLibrary.h"
#include "probe/packet/EchoPayload.h"
#include "probe/packet/IcmpPacket.h"
#include "probe/packet/IcmpStatus.h"
#include "probe/receive/ErrorQueueReport.h"
#include "probe/receive/IcmpErrorQueue.h"
#include "probe/receive/ReceivedIcmp.h"
#include "probe/socket/UniqueFd.h"

namespace quarnel {
namespace {

using Clock = std::chrono::steady_clock;

// Room for the largest IPv4 datagram, header included.
constexpr std::size_t kReceiveBufferSize = 65536;
// Ancillary data of one message: an extended error with its address, TTL, TOS.
constexpr std::size_t kControlBufferSize = 512;
constexpr std::int64_t kLongestPoll = 3600 * 1000;
// A raw socket may be flooded with others' ICMP: after this many messages the
// deadline is looked at again.
constexpr int kReadsPerWakeUp = 64;

// The echo in flight: its numbers, and as much of the cookie as its payload
// carries.
struct SentEcho {
  std::uint32_t destination = 0;  // network byte order
  std::uint16_t identifier = 0;
  std::uint16_t sequence = 0;
  EchoCookie cookie{};
  std::size_t cookie_size = 0;
};

// Whether a reply's data (all of it) or a quote's (as much as it carries)
// is our request's.
bool Ours(const SentEcho& sent, std::uint16_t identifier, std::uint16_t sequence,
          std::span<const std::byte> data, bool complete) {
  const std::size_t compared =
      complete ? sent.cookie_size : std::min(sent.cookie_size, data.size());
  return identifier == sent.identifier && sequence == sent.sequence && data.size() >= compared &&
         std::equal(data.begin(), data.begin() + compared, sent.cookie.begin());
}

bool SetInt(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

class IcmpSocket final : public IcmpFile {
 public:
  IcmpSocket(UniqueFd fd, PacketFraming framing, std::uint16_t identifier)
      : fd_(std::move(fd)),
        framing_(framing),
        identifier_(identifier),
        // Left unzeroed: the kernel writes them, and only what it wrote is read.
        receive_(std::make_unique_for_overwrite<std::byte[]>(kReceiveBufferSize)),
        control_(std::make_unique_for_overwrite<std::byte[]>(kControlBufferSize)) {}

  std::uint32_t SendEcho(std::uint32_t DestinationAddress, std::span<const std::byte> RequestData,
                         const IP_OPTION_INFORMATION& RequestOptions, std::span<std::byte> Reply,
                         std::uint32_t Timeout) override;

 private:
  // What reading the socket decided: nothing yet (keep waiting), or the
  // echo's status, IP_SUCCESS for a reply stored in the reply buffer.
  using Outcome = std::optional<std::int32_t>;

  // The sender and the ancillary data of one message read into receive_.
  struct Received {
    sockaddr_in from{};
    std::span<const std::byte> control;
  };
  ssize_t Receive(int flags, Received& received);

  std::int32_t ApplyOptions(const IP_OPTION_INFORMATION& options);
  void DrainErrorQueue();
  Outcome ReadErrorQueue(const SentEcho& sent);
  Outcome ReadPackets(const SentEcho& sent, Clock::time_point sent_at, std::span<std::byte> reply);
  void StoreReply(const ReceivedIcmp& parsed, const ControlInfo& control, std::uint32_t source,
                  Clock::duration round_trip, std::span<std::byte> reply) const;

  UniqueFd fd_;
  PacketFraming framing_;
  std::uint16_t identifier_;
  std::unique_ptr<std::byte[]> receive_;
  std::unique_ptr<std::byte[]> control_;
  // A fresh socket carries no IP options and has no queued errors, so the
  // calls that clear them are needed only once it has been used.
  bool options_set_ = false;
  bool sent_before_ = false;
};

std::int32_t IcmpSocket::ApplyOptions(const IP_OPTION_INFORMATION& options) {
  const int fd = fd_.get();
  const int discover = (options.Flags & IP_FLAG_DF) != 0
                           // DF set, and the route's cached path MTU ignored,
                           // so that every probe really crosses the path.
                           ? IP_PMTUDISC_PROBE
                           : IP_PMTUDISC_DONT;
  if (!SetInt(fd, IPPROTO_IP, IP_TTL, options.Ttl) ||
      !SetInt(fd, IPPROTO_IP, IP_TOS, options.Tos) ||
      !SetInt(fd, IPPROTO_IP, IP_MTU_DISCOVER, discover)) {
    return IP_GENERAL_FAILURE;
  }
  if (options.OptionsSize != 0 && options.OptionsData == nullptr) {
    return IP_BAD_OPTION;
  }
  if (options.OptionsSize == 0 && !options_set_) {
    return IP_SUCCESS;
  }
  if (::setsockopt(fd, IPPROTO_IP, IP_OPTIONS, options.OptionsData, options.OptionsSize) != 0) {
    return IP_BAD_OPTION;
  }
  options_set_ = options.OptionsSize != 0;
  return IP_SUCCESS;
}

ssize_t IcmpSocket::Receive(int flags, Received& received) {
  iovec data{receive_.get(), kReceiveBufferSize};
  msghdr message{};
  message.msg_name = &received.from;
  message.msg_namelen = sizeof received.from;
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control_.get();
  message.msg_controllen = kControlBufferSize;
  const ssize_t got = ::recvmsg(fd_.get(), &message, flags | MSG_DONTWAIT);
  received.control =
      std::span<const std::byte>(control_.get(), got < 0 ? 0 : message.msg_controllen);
  return got;
}

void IcmpSocket::DrainErrorQueue() {
  msghdr message{};
  while (::recvmsg(fd_.get(), &message, MSG_ERRQUEUE | MSG_DONTWAIT) >= 0 || errno == EINTR) {
    message = msghdr{};
  }
}

IcmpSocket::Outcome IcmpSocket::ReadErrorQueue(const SentEcho& sent) {
  for (int read = 0; read < kReadsPerWakeUp; ++read) {
    Received message;
    const ssize_t got = Receive(MSG_ERRQUEUE, message);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return std::nullopt;
    }
    const ErrorQueueReport report = ReadErrorQueueReport(
        AddressFamily::kIPv4, message.control,
        std::span<const std::byte>(receive_.get(), static_cast<std::size_t>(got)));
    // A local error quotes nothing; it comes from a send on this socket, and
    // the socket's queue is emptied before each send.
    if (report.origin == ReportOrigin::kLocal) {
      return StatusOfErrno(report.error_number);
    }
    if (report.origin == ReportOrigin::kIcmp && report.quotes_echo_request &&
        Ours(sent, report.identifier, report.sequence, report.echo_data, false)) {
      if (const std::optional<std::int32_t> status = StatusOfIcmpError(report.type, report.code)) {
        return status;
      }
    }
  }
  return std::nullopt;
}

IcmpSocket::Outcome IcmpSocket::ReadPackets(const SentEcho& sent, Clock::time_point sent_at,
                                            std::span<std::byte> reply_buffer) {
  for (int read = 0; read < kReadsPerWakeUp; ++read) {
    Received message;
    const ssize_t got = Receive(0, message);
    const Clock::time_point arrived = Clock::now();
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      // EAGAIN: nothing more. Any other error is the pending error of an
      // error-queue entry, which is read from the queue itself.
      return std::nullopt;
    }
    const std::span<const std::byte> packet(receive_.get(), static_cast<std::size_t>(got));
    const ReceivedIcmp parsed = ReadReceivedIcmp(packet, framing_);
    const bool reply = parsed.kind == ReceivedIcmpKind::kEchoReply;
    if (parsed.kind == ReceivedIcmpKind::kOther ||
        !Ours(sent, parsed.identifier, parsed.sequence, parsed.echo_data, reply)) {
      continue;
    }
    if (!reply) {
      if (parsed.quoted_destination == sent.destination) {
        if (const std::optional<std::int32_t> status =
                StatusOfIcmpError(parsed.type, parsed.code)) {
          return status;
        }
      }
      continue;
    }
    const ControlInfo control = ParseControlMessages(message.control);
    const std::uint32_t source =
        parsed.has_ip_header ? parsed.source : message.from.sin_addr.s_addr;
    StoreReply(parsed, control, source, arrived - sent_at, reply_buffer);
    return IP_SUCCESS;
  }
  return std::nullopt;
}

void IcmpSocket::StoreReply(const ReceivedIcmp& parsed, const ControlInfo& control,
                            std::uint32_t source, Clock::duration round_trip,
                            std::span<std::byte> reply) const {
  ICMP_ECHO_REPLY record{};
  record.Address = source;
  record.Status = IP_SUCCESS;
  record.RoundTripTime = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(round_trip).count());
  // The echoed data follows the record as far as the buffer lets it.
  const std::size_t room = reply.size() - sizeof record;
  const std::size_t copied = std::min(parsed.echo_data.size(), room);
  std::byte* const data = reply.data() + sizeof record;
  if (copied != 0) {
    std::memcpy(data, parsed.echo_data.data(), copied);
  }
  record.DataSize = static_cast<std::uint16_t>(copied);
  record.Data = data;
  record.Options.Ttl = parsed.has_ip_header ? parsed.ttl : control.ttl.value_or(0);
  record.Options.Tos = parsed.has_ip_header ? parsed.tos : control.tos.value_or(0);
  record.Options.Flags = parsed.dont_fragment ? IP_FLAG_DF : 0;
  record.Options.OptionsSize = 0;
  record.Options.OptionsData = nullptr;
  // The buffer belongs to the caller and need not be aligned for the record.
  std::memcpy(reply.data(), &record, sizeof record);
}

std::uint32_t IcmpSocket::SendEcho(std::uint32_t DestinationAddress,
                                   std::span<const std::byte> RequestData,
                                   const IP_OPTION_INFORMATION& RequestOptions,
                                   std::span<std::byte> Reply, std::uint32_t Timeout) {
  if (RequestData.size() > kMaxEchoPayload) {
    SetLastError(IP_PACKET_TOO_BIG);
    return 0;
  }
  if (Reply.size() < sizeof(ICMP_ECHO_REPLY)) {
    SetLastError(IP_BUF_TOO_SMALL);
    return 0;
  }
  if (IsRefusedDestination(IpAddress::V4(DestinationAddress))) {
    SetLastError(IP_BAD_DESTINATION);
    return 0;
  }
  if (const std::int32_t status = ApplyOptions(RequestOptions); status != IP_SUCCESS) {
    SetLastError(status);
    return 0;
  }
  // Errors left from an earlier send must not be read as this one's.
  if (sent_before_) {
    DrainErrorQueue();
  }
  sent_before_ = true;

  const SentEcho sent{DestinationAddress, identifier_, NextEchoSequence(), ProcessEchoCookie(),
                      std::min(RequestData.size(), kCookieSize)};
  std::vector<std::byte> request(kIcmpHeaderSize);
  WriteEchoRequestHeader(std::span<std::byte, kIcmpHeaderSize>(request.data(), kIcmpHeaderSize),
                         false, sent.identifier, sent.sequence);
  request.insert(request.end(), RequestData.begin(), RequestData.end());
  std::copy_n(sent.cookie.begin(), sent.cookie_size, request.begin() + kIcmpHeaderSize);
  WriteChecksum(request, InternetChecksum(request));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = DestinationAddress;

  const Clock::time_point sent_at = Clock::now();
  const Clock::time_point deadline = sent_at + std::chrono::milliseconds(Timeout);
  ssize_t result;
  do {
    result = ::sendto(fd_.get(), request.data(), request.size(), 0,
                      reinterpret_cast<const sockaddr*>(&to), sizeof to);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    SetLastError(StatusOfErrno(errno));
    return 0;
  }
  SetLastEchoWasSent(true);

  for (;;) {
    const Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      SetLastError(IP_REQ_TIMED_OUT);
      return 0;
    }
    // Rounded up, so that the wait never ends a little early and spins.
    // poll takes an int; a timeout beyond it is waited for in pieces.
    const auto wait = std::min<std::int64_t>(
        std::chrono::ceil<std::chrono::milliseconds>(left).count(), kLongestPoll);
    pollfd watched{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(wait));
    if (ready < 0) {
      if (errno == EINTR) {
        // A signal (the command line's stop request) must not cut the echo
        // short: wait on for the time that is left.
        continue;
      }
      SetLastError(IP_GENERAL_FAILURE);
      return 0;
    }
    if (ready == 0) {
      continue;
    }
    if ((watched.revents & POLLNVAL) != 0) {
      SetLastError(IP_GENERAL_FAILURE);
      return 0;
    }
    Outcome ended;
    if ((watched.revents & POLLERR) != 0) {
      ended = ReadErrorQueue(sent);
    }
    if (!ended && (watched.revents & POLLIN) != 0) {
      ended = ReadPackets(sent, sent_at, Reply);
    }
    if (ended) {
      SetLastError(*ended);
      return *ended == IP_SUCCESS ? 1 : 0;
    }
  }
}

// A ping socket: the kernel picks the echo identifier (the socket's port) and
// keeps others' traffic away from us.
UniqueFd OpenPingSocket(std::uint16_t& identifier) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (!fd) {
    return fd;
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  socklen_t length = sizeof local;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      !SetInt(fd.get(), IPPROTO_IP, IP_RECVTTL, 1) ||
      !SetInt(fd.get(), IPPROTO_IP, IP_RECVTOS, 1)) {
    return UniqueFd();
  }
  identifier = ntohs(local.sin_port);
  return fd;
}

// A raw socket sees every ICMP packet of the host; the filter lets through
// only what can be about an echo of ours.
UniqueFd OpenRawSocket() {
  UniqueFd fd(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
  if (!fd) {
    return fd;
  }
  icmp_filter filter{};
  filter.data = ~((1u << kIcmpEchoReply) | (1u << kIcmpDestinationUnreachable) |
                  (1u << kIcmpTimeExceeded) | (1u << kIcmpParameterProblem));
  if (::setsockopt(fd.get(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter) != 0) {
    return UniqueFd();
  }
  return fd;
}

}  // namespace

std::unique_ptr<IcmpFile> OneSocketPerProbeLibrary::CreateFile() {
  std::uint16_t identifier = 0;
  UniqueFd fd = OpenPingSocket(identifier);
  PacketFraming framing = PacketFraming::kIcmpOnly;
  if (!fd) {
    fd = OpenRawSocket();
    framing = PacketFraming::kIpHeader;
    // Like ping: the process id tells our echoes from other programs'.
    identifier = static_cast<std::uint16_t>(::getpid() & 0xFFFF);
  }
  if (!fd) {
    const int error = errno;
    SetLastError(error != 0 ? error : IP_GENERAL_FAILURE);
    return nullptr;
  }
  // ICMP errors about our echoes arrive on the socket's error queue.
  if (!SetInt(fd.get(), IPPROTO_IP, IP_RECVERR, 1)) {
    const int error = errno;
    SetLastError(error != 0 ? error : IP_GENERAL_FAILURE);
    return nullptr;
  }
  return std::make_unique<IcmpSocket>(std::move(fd), framing, identifier);
}

}  // namespace quarnel
