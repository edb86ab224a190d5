#include "probe/library/IcmpSocketLibrary.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "probe/address/SocketAddress6.h"
#include "probe/choice/EngineChoice.h"

namespace quarnel {
namespace {

// What both handles check before an echo: a status to fail with, or 0.
std::int32_t RequestFault(std::span<const std::byte> RequestData,
                          const IP_OPTION_INFORMATION& RequestOptions, std::size_t max_payload,
                          std::size_t reply_size, std::size_t record_size) {
  if (RequestData.size() > max_payload) {
    return IP_PACKET_TOO_BIG;
  }
  if (reply_size < record_size) {
    return IP_BUF_TOO_SMALL;
  }
  // One socket carries every probe of the process: options set on it for
  // one echo would go out with the others.
  if (RequestOptions.OptionsSize != 0) {
    return IP_BAD_OPTION;
  }
  return IP_SUCCESS;
}

// Sends one echo through the engine and leaves the last-error code and the
// last echo's notes; the caller writes the reply record when it is a reply.
EchoOutcome EngineEcho(EchoEngine& engine, const IpAddress& destination,
                       std::span<const std::byte> RequestData,
                       const IP_OPTION_INFORMATION& RequestOptions, std::span<std::byte> echoed,
                       std::uint32_t Timeout) {
  EchoRequest request;
  request.destination = destination;
  request.payload_size = RequestData.size();
  request.dont_fragment = (RequestOptions.Flags & IP_FLAG_DF) != 0;
  request.ttl = RequestOptions.Ttl;
  request.tos = RequestOptions.Tos;
  request.timeout = std::chrono::milliseconds(Timeout);
  request.payload_data = RequestData;
  request.reply_data = echoed;

  const EchoOutcome outcome = SendAndWait(engine, request);
  if (outcome.sent) {
    SetLastEchoWasSent(true);
  }
  if (outcome.kind != EchoOutcomeKind::kReply) {
    if (outcome.from) {
      SetLastEchoReport({outcome.from, outcome.next_hop_mtu});
    }
  }
  SetLastError(outcome.kind == EchoOutcomeKind::kReply ? IP_SUCCESS : outcome.status);
  return outcome;
}

std::uint32_t RoundTripMs(const EchoOutcome& outcome) {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(outcome.round_trip).count());
}

class EngineHandle final : public IcmpFile {
 public:
  explicit EngineHandle(EchoEngine& engine) : engine_(engine) {}

  std::uint32_t SendEcho(std::uint32_t DestinationAddress, std::span<const std::byte> RequestData,
                         const IP_OPTION_INFORMATION& RequestOptions, std::span<std::byte> Reply,
                         std::uint32_t Timeout) override;

 private:
  EchoEngine& engine_;
};

std::uint32_t EngineHandle::SendEcho(std::uint32_t DestinationAddress,
                                     std::span<const std::byte> RequestData,
                                     const IP_OPTION_INFORMATION& RequestOptions,
                                     std::span<std::byte> Reply, std::uint32_t Timeout) {
  // The engine refuses what no echo may go to (0.0.0.0, the all-ones
  // address, multicast) with IP_BAD_DESTINATION, sending nothing.
  const std::int32_t fault = RequestFault(RequestData, RequestOptions, kMaxEchoPayload,
                                          Reply.size(), sizeof(ICMP_ECHO_REPLY));
  if (fault != IP_SUCCESS) {
    SetLastError(fault);
    return 0;
  }
  // The echoed data follows the record as far as the buffer lets it.
  const std::span<std::byte> echoed = Reply.subspan(sizeof(ICMP_ECHO_REPLY));
  const EchoOutcome outcome = EngineEcho(engine_, IpAddress::V4(DestinationAddress), RequestData,
                                         RequestOptions, echoed, Timeout);
  if (outcome.kind != EchoOutcomeKind::kReply) {
    return 0;
  }
  ICMP_ECHO_REPLY record{};
  record.Address = outcome.from ? outcome.from->V4NetworkOrder() : DestinationAddress;
  record.Status = IP_SUCCESS;
  record.RoundTripTime = RoundTripMs(outcome);
  record.DataSize = static_cast<std::uint16_t>(std::min(echoed.size(), outcome.reply_data_size));
  record.Data = echoed.data();
  record.Options.Ttl = outcome.reply_ttl;
  record.Options.Tos = outcome.reply_tos;
  record.Options.Flags = outcome.reply_dont_fragment ? IP_FLAG_DF : 0;
  record.Options.OptionsSize = 0;
  record.Options.OptionsData = nullptr;
  // The buffer belongs to the caller and need not be aligned for the record.
  std::memcpy(Reply.data(), &record, sizeof record);
  return 1;
}

// A view of the engine's IPv6 socket.
class EngineHandle6 final : public Icmp6File {
 public:
  explicit EngineHandle6(EchoEngine& engine) : engine_(engine) {}

  std::uint32_t SendEcho2(const sockaddr_in6& SourceAddress, const sockaddr_in6& DestinationAddress,
                          std::span<const std::byte> RequestData,
                          const IP_OPTION_INFORMATION& RequestOptions, std::span<std::byte> Reply,
                          std::uint32_t Timeout) override;

 private:
  EchoEngine& engine_;
};

std::uint32_t EngineHandle6::SendEcho2(const sockaddr_in6& SourceAddress,
                                       const sockaddr_in6& DestinationAddress,
                                       std::span<const std::byte> RequestData,
                                       const IP_OPTION_INFORMATION& RequestOptions,
                                       std::span<std::byte> Reply, std::uint32_t Timeout) {
  std::int32_t fault = RequestFault(RequestData, RequestOptions, kMaxEcho6Payload, Reply.size(),
                                    sizeof(ICMPV6_ECHO_REPLY));
  // The shared socket is bound to no source: the route picks it for each echo.
  if (fault == IP_SUCCESS && (DestinationAddress.sin6_family != AF_INET6 ||
                              !IN6_IS_ADDR_UNSPECIFIED(&SourceAddress.sin6_addr))) {
    fault = IP_BAD_REQ;
  }
  if (fault != IP_SUCCESS) {
    SetLastError(fault);
    return 0;
  }
  // The engine refuses what no IPv6 echo may go to (unspecified, multicast,
  // IPv4-mapped) with IP_BAD_DESTINATION, sending nothing.
  const IpAddress destination = FromSocketAddress6(DestinationAddress);
  const std::span<std::byte> echoed = Reply.subspan(sizeof(ICMPV6_ECHO_REPLY));
  EchoOutcome outcome =
      EngineEcho(engine_, destination, RequestData, RequestOptions, echoed, Timeout);
  // No router fragments IPv6: one that cannot forward a fragmentable echo
  // drops it and reports its next-hop MTU, which the kernel keeps for the
  // destination. Sent again, the same echo leaves here in fragments that fit.
  if (outcome.kind == EchoOutcomeKind::kTooBig && !outcome.too_big_locally &&
      (RequestOptions.Flags & IP_FLAG_DF) == 0) {
    SetLastEchoReport({});
    outcome = EngineEcho(engine_, destination, RequestData, RequestOptions, echoed, Timeout);
  }
  if (outcome.kind != EchoOutcomeKind::kReply) {
    return 0;
  }
  ICMPV6_ECHO_REPLY record{};
  record.Address = ToAddressEx(outcome.from.value_or(destination));
  record.Status = IP_SUCCESS;
  record.RoundTripTime = RoundTripMs(outcome);
  std::memcpy(Reply.data(), &record, sizeof record);
  return 1;
}

}  // namespace

std::unique_ptr<IcmpFile> IcmpSocketLibrary::CreateFile() {
  EchoEngine& engine = SystemEchoEngine();
  // The engine's own socket, which the first echo then uses: no socket is
  // opened only to see whether one can be.
  if (const int error = engine.OpenSocket(AddressFamily::kIPv4); error != 0) {
    SetLastError(error);
    return nullptr;
  }
  return std::make_unique<EngineHandle>(engine);
}

std::uint32_t IcmpSocketLibrary::OutgoingInterfaceMtu(const IpAddress& destination) {
  return SystemEchoEngine().Route(destination).mtu;
}

std::unique_ptr<Icmp6File> IcmpSocketLibrary::Create6File() {
  EchoEngine& engine = SystemEchoEngine();
  if (const int error = engine.OpenSocket(AddressFamily::kIPv6); error != 0) {
    SetLastError(error);
    return nullptr;
  }
  return std::make_unique<EngineHandle6>(engine);
}

IcmpLibrary& SystemIcmpLibrary() {
  static IcmpSocketLibrary library;
  return library;
}

}  // namespace quarnel
