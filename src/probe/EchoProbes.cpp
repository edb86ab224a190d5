#include "probe/EchoProbes.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "probe/ip_misc.h"

namespace quarnel {

std::unique_ptr<IcmpFile> IcmpHandle;
std::int32_t RequestSize = 0;
std::unique_ptr<ReplyStorage> ReplyBuffer;

ReplyStorage::ReplyStorage(std::size_t PayloadSize)
    : size_(PayloadSize + kReplyRecordSize + 1), bytes_(std::make_unique<std::byte[]>(size_)) {}

std::span<std::byte> ReplyStorage::Offered() {
  return {bytes_.get(), size_ - 1};
}

ICMP_ECHO_REPLY ReplyStorage::Reply() const {
  ICMP_ECHO_REPLY reply;
  std::memcpy(&reply, bytes_.get(), sizeof reply);
  return reply;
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

// The request's payload: zeros, at least the classic buffer's size so that the
// common sizes need no second allocation pattern.
std::vector<std::byte> ZeroPayload(std::size_t size) {
  return std::vector<std::byte>(size > kPayloadBufferSize ? size : kPayloadBufferSize);
}

// What the latest probe learnt beyond its status, for the typed probes.
ProbeOutcome last_probe;

// After a send: whether it went out, and who answered after how long.
void NoteOutcome(const ICMP_ECHO_REPLY& reply) {
  last_probe.sent = LastEchoWasSent();
  const EchoReport report = LastEchoReport();
  last_probe.reporter = report.reporter;
  last_probe.next_hop_mtu = report.next_hop_mtu;
  if (GetLastError() == IP_SUCCESS) {
    last_probe.replier = reply.Address;
    last_probe.round_trip_time = reply.RoundTripTime;
  }
}

}  // namespace

std::int32_t SendFragmentProbe(IcmpLibrary& library, std::string_view Host, std::uint16_t Size) {
  const std::uint32_t address = ResolveHostAddress(Host);
  last_probe = ProbeOutcome{};
  last_probe.destination = address;
  IcmpHandle = IcmpCreateFile(library);
  if (!IcmpHandle) {
    ReplyBuffer.reset();
    return -1;
  }
  const IP_OPTION_INFORMATION options = ProbeOptions(true);
  RequestSize = Size;
  ReplyBuffer = std::make_unique<ReplyStorage>(static_cast<std::size_t>(RequestSize));
  const std::vector<std::byte> payload = ZeroPayload(static_cast<std::size_t>(RequestSize));
  const std::uint32_t stored = IcmpSendEcho(
      *IcmpHandle, address,
      std::span<const std::byte>(payload.data(), static_cast<std::size_t>(RequestSize)), options,
      ReplyBuffer->Offered(), kProbeTimeoutMs);
  IcmpCloseHandle(IcmpHandle);
  NoteOutcome(ReplyBuffer->Reply());
  return static_cast<std::int32_t>(stored);
}

std::int32_t SendTimedProbe(IcmpLibrary& library, std::string_view Host, std::int64_t Size,
                            bool AllowFragment, std::int32_t& Elapsed) {
  const std::uint32_t address = ResolveHostAddress(Host);
  last_probe = ProbeOutcome{};
  last_probe.destination = address;
  IcmpHandle = IcmpCreateFile(library);
  if (!IcmpHandle) {
    return -1;
  }
  // A size that no echo can carry is refused here, before a buffer of that
  // size is made; nothing is sent, so nothing is timed.
  if (Size < 0 || static_cast<std::uint64_t>(Size) > kMaxEchoPayload) {
    SetLastError(Size < 0 ? IP_BAD_REQ : IP_PACKET_TOO_BIG);
    IcmpCloseHandle(IcmpHandle);
    return GetLastError();
  }
  const auto payload_size = static_cast<std::size_t>(Size);
  const IP_OPTION_INFORMATION options = ProbeOptions(!AllowFragment);
  ReplyStorage reply(payload_size);
  const std::vector<std::byte> payload = ZeroPayload(payload_size);

  const std::int32_t start = ClockMilliseconds();
  IcmpSendEcho(*IcmpHandle, address, std::span<const std::byte>(payload.data(), payload_size),
               options, reply.Offered(), kProbeTimeoutMs);
  // Unsigned arithmetic: the clock's 32-bit value may wrap between the reads.
  Elapsed = static_cast<std::int32_t>(static_cast<std::uint32_t>(ClockMilliseconds()) -
                                      static_cast<std::uint32_t>(start));
  IcmpCloseHandle(IcmpHandle);
  NoteOutcome(reply.Reply());
  const std::int32_t status = GetLastError();
  if (status == IP_SUCCESS) {
    Elapsed = static_cast<std::int32_t>(reply.Reply().RoundTripTime);
  }
  return status;
}

ProbeOutcome FragmentProbe(IcmpLibrary& library, std::string_view Host, std::uint16_t Size) {
  SendFragmentProbe(library, Host, Size);
  ProbeOutcome outcome = last_probe;
  outcome.status = GetLastError();
  // At most one reply is held at a time.
  ReplyBuffer.reset();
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
