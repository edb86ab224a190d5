// The two echo probes that the measurements are built from, and their clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "probe/address/IpAddress.h"
#include "probe/library/IcmpApi.h"
#include "probe/library/ProbeOutcome.h"
#include "probe/packet/EchoSizes.h"

namespace quarnel {

inline constexpr std::uint8_t kProbeTtl = 64;
inline constexpr std::uint8_t kProbeTos = 0;
inline constexpr std::uint32_t kProbeTimeoutMs = 5000;
inline constexpr std::size_t kReplyRecordSize = sizeof(ICMP_ECHO_REPLY);
inline constexpr std::size_t kReply6RecordSize = sizeof(ICMPV6_ECHO_REPLY);

// A zeroed reply buffer for a payload of PayloadSize bytes: one reply record
// of the family's kind, the payload, and one byte that is never offered to
// the send.
class ReplyStorage {
 public:
  explicit ReplyStorage(std::size_t PayloadSize, AddressFamily family = AddressFamily::kIPv4);

  AddressFamily Family() const { return family_; }
  std::size_t Size() const { return size_; }  // PayloadSize + record + 1
  std::span<std::byte> Offered();             // PayloadSize + record
  ICMP_ECHO_REPLY Reply() const;              // the first record, of an IPv4 buffer
  ICMPV6_ECHO_REPLY Reply6() const;           // the first record, of an IPv6 buffer

 private:
  AddressFamily family_;
  std::size_t size_;
  std::unique_ptr<std::byte[]> bytes_;
};

// Unit-level state of the probes. IcmpHandle (IPv4) and Icmp6Handle (IPv6)
// never hold an open handle between calls. ReplyBuffer belongs to the caller
// of SendFragmentProbe from its return on: the caller reads it and releases
// it (reset).
extern std::unique_ptr<IcmpFile> IcmpHandle;
extern std::unique_ptr<Icmp6File> Icmp6Handle;
extern std::int32_t RequestSize;
extern std::unique_ptr<ReplyStorage> ReplyBuffer;

// The address a probe sends to for the host text: the IPv4 address of
// ResolveHostAddress (a dotted text, or a name's first IPv4 address) where
// there is one; else an IPv6 literal (with its scope) or the first IPv6
// address of a name that has no IPv4 one; else the all-ones IPv4 address of
// an unresolved host, which no echo may go to.
IpAddress ResolveProbeAddress(std::string_view Host);

// Both probes resolve Host with ResolveProbeAddress and open a handle of its
// family from `library`: IcmpCreateFile and IcmpSendEcho for IPv4,
// Icmp6CreateFile and Icmp6SendEcho2 for IPv6.
//
// One echo with the don't-fragment flag set. Returns the number of reply
// records stored, or -1 when no ICMP handle could be opened (ReplyBuffer is
// then empty). The status is left in the last-error code.
std::int32_t SendFragmentProbe(IcmpLibrary& library, std::string_view Host, std::uint16_t Size);

// One timed echo, fragmentation allowed when AllowFragment. Returns the
// status; Elapsed gets the reply's round-trip time after a reply, else the
// milliseconds that the send took. -1 (Elapsed untouched) when no ICMP handle
// could be opened. Size is not truncated: a size that no echo of the family
// can carry is refused without sending (IP_BAD_REQ below 0, IP_PACKET_TOO_BIG
// above kMaxEchoPayload, for IPv6 kMaxEcho6Payload), and Elapsed is then left
// untouched as well.
std::int32_t SendTimedProbe(IcmpLibrary& library, std::string_view Host, std::int64_t Size,
                            bool AllowFragment, std::int32_t& Elapsed);

class PathMtuReports;

// The search's probe: SendFragmentProbe, with its outcome read and its reply
// buffer released. With `reports`, a size that a router's earlier report
// already rules out is answered from it without sending, and each outcome is
// noted there.
ProbeOutcome FragmentProbe(IcmpLibrary& library, std::string_view Host, std::uint16_t Size,
                           PathMtuReports* reports = nullptr);

// The benchmark's probe: SendTimedProbe and its outcome; Elapsed as there.
ProbeOutcome TimedProbe(IcmpLibrary& library, std::string_view Host, std::int64_t Size,
                        bool AllowFragment, std::int32_t& Elapsed);

// Milliseconds from a monotonic clock; only differences are meaningful.
std::int32_t ClockMilliseconds();

}  // namespace quarnel
