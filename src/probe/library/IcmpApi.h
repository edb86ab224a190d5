// The ICMP echo library: the records and flags that the probes speak, and the
// handle through which one echo is sent. Its status numbers are those of
// rules/IcmpStatusCodes.h.
//
// The library itself is an interface: the real one sends over Linux ICMP
// sockets (IcmpSocketLibrary), and tests may hand a modelled network path to
// the measurements in its place.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "probe/address/IpAddress.h"
#include "probe/packet/EchoSizes.h"
#include "rules/IcmpStatusCodes.h"

namespace quarnel {

// The don't-fragment bit of IP_OPTION_INFORMATION::Flags.
inline constexpr std::uint8_t IP_FLAG_DF = 2;

// Options of one request, in the library's native layout.
struct IP_OPTION_INFORMATION {
  std::uint8_t Ttl;
  std::uint8_t Tos;
  std::uint8_t Flags;
  std::uint8_t OptionsSize;
  std::uint8_t* OptionsData;
};

// One reply record, in the library's native layout; the echoed data follows
// the record in the reply buffer.
struct ICMP_ECHO_REPLY {
  std::uint32_t Address;  // network byte order
  std::uint32_t Status;
  std::uint32_t RoundTripTime;  // milliseconds
  std::uint16_t DataSize;
  std::uint16_t Reserved;
  void* Data;
  IP_OPTION_INFORMATION Options;
};

// An IPv6 socket address as an IPv6 reply record carries it: the fields of a
// sockaddr_in6 without its family, all in network byte order.
struct IPV6_ADDRESS_EX {
  std::uint16_t sin6_port;
  std::uint32_t sin6_flowinfo;
  std::uint16_t sin6_addr[8];
  std::uint32_t sin6_scope_id;
};

// One IPv6 reply record, in the library's native layout; the echoed data
// follows the record in the reply buffer, as after an IPv4 one.
struct ICMPV6_ECHO_REPLY {
  IPV6_ADDRESS_EX Address;
  std::uint32_t Status;
  std::uint32_t RoundTripTime;  // milliseconds
};

// The calling thread's last-error code, as the library leaves it.
std::int32_t GetLastError();
void SetLastError(std::int32_t code);

// Whether the calling thread's latest IcmpSendEcho put its request on the
// wire. A send refused before that (a destination no echo may go to, a size
// no echo can carry, a local send error) leaves it false. The status alone
// cannot tell: a timeout was sent, a refused destination was not.
bool LastEchoWasSent();
void SetLastEchoWasSent(bool sent);

// Who ended the calling thread's latest echo (IcmpSendEcho or Icmp6SendEcho2)
// with an ICMP error: the reporting node and, for "fragmentation needed" or
// "packet too big", the next-hop MTU that it gave (0: not told). Empty after
// a reply, a timeout or a refusal of this host's own.
struct EchoReport {
  std::optional<IpAddress> reporter;
  std::uint32_t next_hop_mtu = 0;
};
EchoReport LastEchoReport();
void SetLastEchoReport(const EchoReport& report);

// An open ICMP handle. Closing is destruction.
class IcmpFile {
 public:
  virtual ~IcmpFile() = default;

  // Sends one echo request to DestinationAddress (network byte order) and
  // waits up to Timeout milliseconds. The reply record, then the echoed data,
  // are written to the start of Reply. Returns the number of reply records
  // stored (0 or 1); the last-error code is 0 after a reply, else the status.
  // A reply's Address is the node that answered, which a router rewriting
  // addresses may make another than DestinationAddress. Calls
  // SetLastEchoWasSent(true) once the request has gone out, and
  // SetLastEchoReport with the node that reported an error.
  virtual std::uint32_t SendEcho(std::uint32_t DestinationAddress,
                                 std::span<const std::byte> RequestData,
                                 const IP_OPTION_INFORMATION& RequestOptions,
                                 std::span<std::byte> Reply, std::uint32_t Timeout) = 0;
};

// An open ICMPv6 handle. Closing is destruction.
class Icmp6File {
 public:
  virtual ~Icmp6File() = default;

  // The IPv6 counterpart of IcmpFile::SendEcho: one echo request to
  // DestinationAddress, waiting up to Timeout milliseconds, an
  // ICMPV6_ECHO_REPLY and then the echoed data written to the start of
  // Reply. RequestOptions' Ttl is the hop limit, Tos the traffic class, and
  // IP_FLAG_DF forbids fragmenting at the source; without it an echo larger
  // than the path is fragmented here, and one that a router reports too big
  // (which teaches this host the path's MTU) is sent once more, in fragments
  // that fit. SourceAddress must be the unspecified
  // address (the system picks the source); another is refused with
  // IP_BAD_REQ. Returns the number of reply records stored (0 or 1); the
  // last-error code and the last echo's notes as for SendEcho.
  virtual std::uint32_t SendEcho2(const sockaddr_in6& SourceAddress,
                                  const sockaddr_in6& DestinationAddress,
                                  std::span<const std::byte> RequestData,
                                  const IP_OPTION_INFORMATION& RequestOptions,
                                  std::span<std::byte> Reply, std::uint32_t Timeout) = 0;
};

// The library: a source of handles.
class IcmpLibrary {
 public:
  virtual ~IcmpLibrary() = default;
  // A new handle, or null with a non-zero last-error code.
  virtual std::unique_ptr<IcmpFile> CreateFile() = 0;
  // A new ICMPv6 handle, or null with a non-zero last-error code. A library
  // without IPv6 gives null with EAFNOSUPPORT.
  virtual std::unique_ptr<Icmp6File> Create6File();
  // The MTU of the interface by which echoes to `destination` leave; 0 when
  // it cannot be told. A library without a route table gives 0.
  virtual std::uint32_t OutgoingInterfaceMtu(const IpAddress& destination);
};

// The library's three calls; a handle comes from the library given.
std::unique_ptr<IcmpFile> IcmpCreateFile(IcmpLibrary& library);
std::uint32_t IcmpSendEcho(IcmpFile& IcmpHandle, std::uint32_t DestinationAddress,
                           std::span<const std::byte> RequestData,
                           const IP_OPTION_INFORMATION& RequestOptions,
                           std::span<std::byte> ReplyBuffer, std::uint32_t Timeout);
void IcmpCloseHandle(std::unique_ptr<IcmpFile>& IcmpHandle);

// The IPv6 calls beside them.
std::unique_ptr<Icmp6File> Icmp6CreateFile(IcmpLibrary& library);
std::uint32_t Icmp6SendEcho2(Icmp6File& IcmpHandle, const sockaddr_in6& SourceAddress,
                             const sockaddr_in6& DestinationAddress,
                             std::span<const std::byte> RequestData,
                             const IP_OPTION_INFORMATION& RequestOptions,
                             std::span<std::byte> ReplyBuffer, std::uint32_t Timeout);
void IcmpCloseHandle(std::unique_ptr<Icmp6File>& IcmpHandle);

// Conversions between the library's IPv6 addresses and ours (an IPv6
// `address` only).
sockaddr_in6 ToSockaddrIn6(const IpAddress& address);
IPV6_ADDRESS_EX ToAddressEx(const IpAddress& address);
IpAddress FromAddressEx(const IPV6_ADDRESS_EX& address);

}  // namespace quarnel
