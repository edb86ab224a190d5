// The ICMP echo library: the records, flags and status numbers that the probes
// speak, and the handle through which one echo is sent.
//
// The status numbers keep the values that Windows tools have always shown
// (11001 to 11050), so that a row read on one system means the same on another.
// The library itself is an interface: the real one sends over Linux ICMP
// sockets (IcmpSocketLibrary), and tests may put a modelled network path in its
// place for the measurements (ScopedIcmpLibrary).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace quarnel {

// Status numbers of an echo, as left in the last-error code.
inline constexpr std::int32_t IP_SUCCESS = 0;
inline constexpr std::int32_t IP_STATUS_BASE = 11000;
inline constexpr std::int32_t IP_BUF_TOO_SMALL = 11001;
inline constexpr std::int32_t IP_DEST_NET_UNREACHABLE = 11002;
inline constexpr std::int32_t IP_DEST_HOST_UNREACHABLE = 11003;
inline constexpr std::int32_t IP_DEST_PROT_UNREACHABLE = 11004;
inline constexpr std::int32_t IP_DEST_PORT_UNREACHABLE = 11005;
inline constexpr std::int32_t IP_NO_RESOURCES = 11006;
inline constexpr std::int32_t IP_BAD_OPTION = 11007;
inline constexpr std::int32_t IP_HW_ERROR = 11008;
inline constexpr std::int32_t IP_PACKET_TOO_BIG = 11009;
inline constexpr std::int32_t IP_REQ_TIMED_OUT = 11010;
inline constexpr std::int32_t IP_BAD_REQ = 11011;
inline constexpr std::int32_t IP_BAD_ROUTE = 11012;
inline constexpr std::int32_t IP_TTL_EXPIRED_TRANSIT = 11013;
inline constexpr std::int32_t IP_TTL_EXPIRED_REASSEM = 11014;
inline constexpr std::int32_t IP_PARAM_PROBLEM = 11015;
inline constexpr std::int32_t IP_SOURCE_QUENCH = 11016;
inline constexpr std::int32_t IP_OPTION_TOO_BIG = 11017;
inline constexpr std::int32_t IP_BAD_DESTINATION = 11018;
inline constexpr std::int32_t IP_GENERAL_FAILURE = 11050;

// The don't-fragment bit of IP_OPTION_INFORMATION::Flags.
inline constexpr std::uint8_t IP_FLAG_DF = 2;

// The largest payload one IPv4 echo can carry: 65535 - 20 (IP) - 8 (ICMP).
inline constexpr std::size_t kMaxEchoPayload = 65507;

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

// The calling thread's last-error code, as the library leaves it.
std::int32_t GetLastError();
void SetLastError(std::int32_t code);

// Whether the calling thread's latest IcmpSendEcho put its request on the
// wire. A send refused before that (a destination no echo may go to, a size
// no echo can carry, a local send error) leaves it false. The status alone
// cannot tell: a timeout was sent, a refused destination was not.
bool LastEchoWasSent();
void SetLastEchoWasSent(bool sent);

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
  // SetLastEchoWasSent(true) once the request has gone out.
  virtual std::uint32_t SendEcho(std::uint32_t DestinationAddress,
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
};

// The library that the probes use: the real socket library unless a test has
// put another in place.
IcmpLibrary& CurrentIcmpLibrary();

// Puts `library` in place of the current one for this object's lifetime.
class ScopedIcmpLibrary {
 public:
  explicit ScopedIcmpLibrary(IcmpLibrary& library);
  ~ScopedIcmpLibrary();
  ScopedIcmpLibrary(const ScopedIcmpLibrary&) = delete;
  ScopedIcmpLibrary& operator=(const ScopedIcmpLibrary&) = delete;

 private:
  IcmpLibrary* previous_;
};

// The library's three calls, over the current library.
std::unique_ptr<IcmpFile> IcmpCreateFile();
std::uint32_t IcmpSendEcho(IcmpFile& IcmpHandle, std::uint32_t DestinationAddress,
                           std::span<const std::byte> RequestData,
                           const IP_OPTION_INFORMATION& RequestOptions,
                           std::span<std::byte> ReplyBuffer, std::uint32_t Timeout);
void IcmpCloseHandle(std::unique_ptr<IcmpFile>& IcmpHandle);

}  // namespace quarnel
