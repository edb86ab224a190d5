#include "probe/library/IcmpApi.h"

#include <cerrno>
#include <cstring>

#include "probe/address/SocketAddress.h"

namespace quarnel {
namespace {

thread_local std::int32_t last_error = 0;
thread_local bool last_echo_sent = false;
thread_local EchoReport last_echo_report;

}  // namespace

std::int32_t GetLastError() {
  return last_error;
}
void SetLastError(std::int32_t code) {
  last_error = code;
}

bool LastEchoWasSent() {
  return last_echo_sent;
}
void SetLastEchoWasSent(bool sent) {
  last_echo_sent = sent;
}

EchoReport LastEchoReport() {
  return last_echo_report;
}
void SetLastEchoReport(const EchoReport& report) {
  last_echo_report = report;
}

std::unique_ptr<IcmpFile> IcmpCreateFile(IcmpLibrary& library) {
  return library.CreateFile();
}

std::uint32_t IcmpSendEcho(IcmpFile& IcmpHandle, std::uint32_t DestinationAddress,
                           std::span<const std::byte> RequestData,
                           const IP_OPTION_INFORMATION& RequestOptions,
                           std::span<std::byte> ReplyBuffer, std::uint32_t Timeout) {
  SetLastEchoWasSent(false);
  SetLastEchoReport({});
  return IcmpHandle.SendEcho(DestinationAddress, RequestData, RequestOptions, ReplyBuffer, Timeout);
}

void IcmpCloseHandle(std::unique_ptr<IcmpFile>& IcmpHandle) {
  // Closing must not disturb the status that the send left behind.
  const std::int32_t status = GetLastError();
  IcmpHandle.reset();
  SetLastError(status);
}

std::uint32_t IcmpLibrary::OutgoingInterfaceMtu(const IpAddress&) {
  return 0;
}

std::unique_ptr<Icmp6File> IcmpLibrary::Create6File() {
  SetLastError(EAFNOSUPPORT);
  return nullptr;
}

std::unique_ptr<Icmp6File> Icmp6CreateFile(IcmpLibrary& library) {
  return library.Create6File();
}

std::uint32_t Icmp6SendEcho2(Icmp6File& IcmpHandle, const sockaddr_in6& SourceAddress,
                             const sockaddr_in6& DestinationAddress,
                             std::span<const std::byte> RequestData,
                             const IP_OPTION_INFORMATION& RequestOptions,
                             std::span<std::byte> ReplyBuffer, std::uint32_t Timeout) {
  SetLastEchoWasSent(false);
  SetLastEchoReport({});
  return IcmpHandle.SendEcho2(SourceAddress, DestinationAddress, RequestData, RequestOptions,
                              ReplyBuffer, Timeout);
}

void IcmpCloseHandle(std::unique_ptr<Icmp6File>& IcmpHandle) {
  const std::int32_t status = GetLastError();
  IcmpHandle.reset();
  SetLastError(status);
}

sockaddr_in6 ToSockaddrIn6(const IpAddress& address) {
  const SocketAddress from = ToSocketAddress(address);
  sockaddr_in6 socket_address{};
  std::memcpy(&socket_address, &from.storage, sizeof socket_address);
  return socket_address;
}

IPV6_ADDRESS_EX ToAddressEx(const IpAddress& address) {
  IPV6_ADDRESS_EX ex{};
  std::memcpy(ex.sin6_addr, address.bytes.data(), sizeof ex.sin6_addr);
  ex.sin6_scope_id = address.scope_id;
  return ex;
}

IpAddress FromAddressEx(const IPV6_ADDRESS_EX& ex) {
  IpAddress address;
  address.family = AddressFamily::kIPv6;
  std::memcpy(address.bytes.data(), ex.sin6_addr, address.bytes.size());
  address.scope_id = ex.sin6_scope_id;
  return address;
}

}  // namespace quarnel
