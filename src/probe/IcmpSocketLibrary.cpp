#include "probe/IcmpSocketLibrary.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "probe/SocketEchoEngine.h"

namespace quarnel {
namespace {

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
  if (RequestData.size() > kMaxEchoPayload) {
    SetLastError(IP_PACKET_TOO_BIG);
    return 0;
  }
  if (Reply.size() < sizeof(ICMP_ECHO_REPLY)) {
    SetLastError(IP_BUF_TOO_SMALL);
    return 0;
  }
  if (IsRefusedDestination(DestinationAddress)) {
    SetLastError(IP_BAD_DESTINATION);
    return 0;
  }
  // One socket carries every probe of the process: options set on it for
  // one echo would go out with the others.
  if (RequestOptions.OptionsSize != 0) {
    SetLastError(IP_BAD_OPTION);
    return 0;
  }
  // The echoed data follows the record as far as the buffer lets it.
  const std::span<std::byte> echoed = Reply.subspan(sizeof(ICMP_ECHO_REPLY));
  EchoRequest request;
  request.destination = IpAddress::V4(DestinationAddress);
  request.payload_size = RequestData.size();
  request.dont_fragment = (RequestOptions.Flags & IP_FLAG_DF) != 0;
  request.ttl = RequestOptions.Ttl;
  request.tos = RequestOptions.Tos;
  request.timeout = std::chrono::milliseconds(Timeout);
  request.payload_data = RequestData;
  request.reply_data = echoed;

  const EchoOutcome outcome = SendAndWait(engine_, request);
  if (outcome.sent) {
    SetLastEchoWasSent(true);
  }
  if (outcome.kind != EchoOutcomeKind::kReply) {
    if (outcome.from) {
      SetLastEchoReport({outcome.from->V4NetworkOrder(), outcome.next_hop_mtu});
    }
    SetLastError(outcome.status);
    return 0;
  }
  ICMP_ECHO_REPLY record{};
  record.Address = outcome.from ? outcome.from->V4NetworkOrder() : DestinationAddress;
  record.Status = IP_SUCCESS;
  record.RoundTripTime = static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(outcome.round_trip).count());
  record.DataSize = static_cast<std::uint16_t>(std::min(echoed.size(), outcome.reply_data_size));
  record.Data = echoed.data();
  record.Options.Ttl = outcome.reply_ttl;
  record.Options.Tos = outcome.reply_tos;
  record.Options.Flags = outcome.reply_dont_fragment ? IP_FLAG_DF : 0;
  record.Options.OptionsSize = 0;
  record.Options.OptionsData = nullptr;
  // The buffer belongs to the caller and need not be aligned for the record.
  std::memcpy(Reply.data(), &record, sizeof record);
  SetLastError(IP_SUCCESS);
  return 1;
}

}  // namespace

bool IsRefusedDestination(std::uint32_t address) {
  const std::uint32_t host = ntohl(address);
  return host == INADDR_ANY || host == INADDR_BROADCAST || IN_MULTICAST(host);
}

std::unique_ptr<IcmpFile> IcmpSocketLibrary::CreateFile() {
  SocketEchoEngine& engine = SystemSocketEchoEngine();
  // The engine's own socket, which the first echo then uses: no socket is
  // opened only to see whether one can be.
  if (const int error = engine.OpenSocket(AddressFamily::kIPv4); error != 0) {
    SetLastError(error);
    return nullptr;
  }
  return std::make_unique<EngineHandle>(engine);
}

}  // namespace quarnel
