#include "probe/library/EchoProbes.h"

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <span>

#include "probe/address/HostLookup.h"
#include "probe/address/ip_misc.h"
#include "probe/library/PathMtuReports.h"

namespace quarnel {

std::unique_ptr<IcmpFile> IcmpHandle;
std::unique_ptr<Icmp6File> Icmp6Handle;
std::int32_t RequestSize = 0;
std::unique_ptr<ReplyStorage> ReplyBuffer;

ReplyStorage::ReplyStorage(std::size_t PayloadSize, AddressFamily family)
    : family_(family),
      size_(PayloadSize + (family == AddressFamily::kIPv4 ? kReplyRecordSize : kReply6RecordSize) +
            1),
      bytes_(std::make_unique<std::byte[]>(size_)) {}

std::span<std::byte> ReplyStorage::Offered() {
  return {bytes_.get(), size_ - 1};
}

ICMP_ECHO_REPLY ReplyStorage::Reply() const {
  ICMP_ECHO_REPLY reply;
  std::memcpy(&reply, bytes_.get(), sizeof reply);
  return reply;
}

ICMPV6_ECHO_REPLY ReplyStorage::Reply6() const {
  ICMPV6_ECHO_REPLY reply;
  std::memcpy(&reply, bytes_.get(), sizeof reply);
  return reply;
}

IpAddress ResolveProbeAddress(std::string_view Host) {
  const std::uint32_t v4 = ResolveHostAddress(Host);
  if (v4 != INADDR_NONE_VALUE) {
    return IpAddress::V4(v4);
  }
  // Only a host with no IPv4 address at all goes over IPv6, so that every
  // host that had one is probed exactly as before.
  if (const std::optional<IpAddress> v6 = ResolveHost(Host, FamilyChoice::kIPv6Only)) {
    return *v6;
  }
  return IpAddress::V4(v4);
}

namespace {

IP_OPTION_INFORMATION ProbeOptions(bool dont_fragment) {
  IP_OPTION_INFORMATION options{};
  options.Ttl = kProbeTtl;
  options.Tos = kProbeTos;
  options.Flags = dont_fragment ? IP_FLAG_DF : 0;
  options.OptionsSize = 0;
  options.OptionsData = nullptr;
  return options;
}

// The request's payload: `size` zeros (at most 65535), from one block that
// is never written, so that a probe neither allocates nor fills one and only
// the pages a payload spans are ever touched.
std::span<const std::byte> ZeroPayload(std::size_t size) {
  static std::byte zeros[std::numeric_limits<std::uint16_t>::max()];
  return std::span<const std::byte>(zeros, std::min(size, sizeof zeros));
}

// The handle of the destination's family, in IcmpHandle or Icmp6Handle.
bool OpenHandle(IcmpLibrary& library, const IpAddress& destination) {
  if (destination.IsV4()) {
    IcmpHandle = IcmpCreateFile(library);
    return IcmpHandle != nullptr;
  }
  Icmp6Handle = Icmp6CreateFile(library);
  return Icmp6Handle != nullptr;
}

void CloseHandle(const IpAddress& destination) {
  if (destination.IsV4()) {
    IcmpCloseHandle(IcmpHandle);
  } else {
    IcmpCloseHandle(Icmp6Handle);
  }
}

std::uint32_t SendOnHandle(const IpAddress& destination, std::span<const std::byte> payload,
                           const IP_OPTION_INFORMATION& options, ReplyStorage& reply) {
  if (destination.IsV4()) {
    return IcmpSendEcho(*IcmpHandle, destination.V4NetworkOrder(), payload, options,
                        reply.Offered(), kProbeTimeoutMs);
  }
  sockaddr_in6 any_source{};
  any_source.sin6_family = AF_INET6;
  return Icmp6SendEcho2(*Icmp6Handle, any_source, ToSockaddrIn6(destination), payload, options,
                        reply.Offered(), kProbeTimeoutMs);
}

std::size_t MaxPayload(const IpAddress& destination) {
  return MaxEchoPayload(destination.family);
}

// What the latest probe learnt beyond its status, for the typed probes.
ProbeOutcome last_probe;

// After a send: whether it went out, and who answered after how long.
void NoteOutcome(const ReplyStorage& reply) {
  last_probe.sent = LastEchoWasSent();
  const EchoReport report = LastEchoReport();
  last_probe.reporter = report.reporter;
  last_probe.next_hop_mtu = report.next_hop_mtu;
  if (GetLastError() != IP_SUCCESS) {
    return;
  }
  if (reply.Family() == AddressFamily::kIPv4) {
    const ICMP_ECHO_REPLY record = reply.Reply();
    last_probe.replier = IpAddress::V4(record.Address);
    last_probe.round_trip_time = record.RoundTripTime;
  } else {
    const ICMPV6_ECHO_REPLY record = reply.Reply6();
    last_probe.replier = FromAddressEx(record.Address);
    last_probe.round_trip_time = record.RoundTripTime;
  }
}

std::int32_t SendFragmentProbeTo(IcmpLibrary& library, const IpAddress& address,
                                 std::uint16_t Size) {
  last_probe = ProbeOutcome{};
  last_probe.destination = address;
  if (!OpenHandle(library, address)) {
    ReplyBuffer.reset();
    return -1;
  }
  const IP_OPTION_INFORMATION options = ProbeOptions(true);
  RequestSize = Size;
  ReplyBuffer =
      std::make_unique<ReplyStorage>(static_cast<std::size_t>(RequestSize), address.family);
  const std::uint32_t stored = SendOnHandle(
      address, ZeroPayload(static_cast<std::size_t>(RequestSize)), options, *ReplyBuffer);
  CloseHandle(address);
  NoteOutcome(*ReplyBuffer);
  return static_cast<std::int32_t>(stored);
}

}  // namespace

std::int32_t SendFragmentProbe(IcmpLibrary& library, std::string_view Host, std::uint16_t Size) {
  return SendFragmentProbeTo(library, ResolveProbeAddress(Host), Size);
}

std::int32_t SendTimedProbe(IcmpLibrary& library, std::string_view Host, std::int64_t Size,
                            bool AllowFragment, std::int32_t& Elapsed) {
  const IpAddress address = ResolveProbeAddress(Host);
  last_probe = ProbeOutcome{};
  last_probe.destination = address;
  if (!OpenHandle(library, address)) {
    return -1;
  }
  // A size that no echo can carry is refused here, before a buffer of that
  // size is made; nothing is sent, so nothing is timed.
  if (Size < 0 || static_cast<std::uint64_t>(Size) > MaxPayload(address)) {
    SetLastError(Size < 0 ? IP_BAD_REQ : IP_PACKET_TOO_BIG);
    CloseHandle(address);
    return GetLastError();
  }
  const auto payload_size = static_cast<std::size_t>(Size);
  const IP_OPTION_INFORMATION options = ProbeOptions(!AllowFragment);
  ReplyStorage reply(payload_size, address.family);
  const std::int32_t start = ClockMilliseconds();
  SendOnHandle(address, ZeroPayload(payload_size), options, reply);
  // Unsigned arithmetic: the clock's 32-bit value may wrap between the reads.
  Elapsed = static_cast<std::int32_t>(static_cast<std::uint32_t>(ClockMilliseconds()) -
                                      static_cast<std::uint32_t>(start));
  CloseHandle(address);
  NoteOutcome(reply);
  const std::int32_t status = GetLastError();
  if (status == IP_SUCCESS) {
    Elapsed = static_cast<std::int32_t>(last_probe.round_trip_time);
  }
  return status;
}

ProbeOutcome FragmentProbe(IcmpLibrary& library, std::string_view Host, std::uint16_t Size,
                           PathMtuReports* reports) {
  const IpAddress address = ResolveProbeAddress(Host);
  if (reports != nullptr) {
    if (std::optional<ProbeOutcome> known = reports->Answer(address, Size)) {
      SetLastError(known->status);
      return *known;
    }
  }
  SendFragmentProbeTo(library, address, Size);
  ProbeOutcome outcome = last_probe;
  outcome.status = GetLastError();
  // At most one reply is held at a time.
  ReplyBuffer.reset();
  if (reports != nullptr) {
    reports->Note(outcome, Size);
  }
  return outcome;
}

ProbeOutcome TimedProbe(IcmpLibrary& library, std::string_view Host, std::int64_t Size,
                        bool AllowFragment, std::int32_t& Elapsed) {
  const std::int32_t status = SendTimedProbe(library, Host, Size, AllowFragment, Elapsed);
  ProbeOutcome outcome = last_probe;
  outcome.status = status;
  return outcome;
}

std::int32_t ClockMilliseconds() {
  // A monotonic clock: setting the wall clock, or the turn of an hour, must
  // not show up in a measured time.
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(ms));
}

}  // namespace quarnel
