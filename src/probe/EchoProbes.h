// The two echo probes that the measurements are built from, and their clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "probe/IcmpApi.h"

namespace quarnel {

inline constexpr std::uint8_t kProbeTtl = 64;
inline constexpr std::uint8_t kProbeTos = 0;
inline constexpr std::uint32_t kProbeTimeoutMs = 5000;
inline constexpr std::size_t kReplyRecordSize = sizeof(ICMP_ECHO_REPLY);
inline constexpr std::size_t kPayloadBufferSize = 3201;

// A zeroed reply buffer for a payload of PayloadSize bytes: one reply record,
// the payload, and one byte that is never offered to the send.
class ReplyStorage {
 public:
  explicit ReplyStorage(std::size_t PayloadSize);

  std::size_t Size() const { return size_; }  // PayloadSize + record + 1
  std::span<std::byte> Offered();             // PayloadSize + record
  ICMP_ECHO_REPLY Reply() const;              // the first record

 private:
  std::size_t size_;
  std::unique_ptr<std::byte[]> bytes_;
};

// Unit-level state of the probes. IcmpHandle never holds an open handle
// between calls. ReplyBuffer belongs to the caller of SendFragmentProbe from
// its return on: the caller reads it and releases it (reset).
extern std::unique_ptr<IcmpFile> IcmpHandle;
extern std::int32_t RequestSize;
extern std::unique_ptr<ReplyStorage> ReplyBuffer;

// How one probe ended: what the rows of a measurement report and the front
// ends read, next to the texts the rows show.
struct ProbeOutcome {
  // The probe's status as its row shows it: 0 after a reply, else the ICMP
  // status. Without an ICMP handle, the search's probe has the errno of the
  // failed open here, the timed probe -1.
  std::int32_t status = IP_SUCCESS;
  // The echo reached the wire. False when no handle opened, for a size that
  // no echo can carry, a destination no echo may go to, a local send error.
  bool sent = false;
  // The address that the host text resolved to, network byte order.
  std::uint32_t destination = 0;
  // Who answered, after a reply: a router rewriting the reply's source
  // makes this another address than `destination`.
  std::optional<std::uint32_t> replier;
  // Where a router reported the echo's end and the library passed it on:
  // that node, and for "fragmentation needed" the next-hop MTU it gave
  // (0: not told).
  std::optional<std::uint32_t> reporter;
  std::uint32_t next_hop_mtu = 0;
  // After a reply: its round-trip time in milliseconds.
  std::uint32_t round_trip_time = 0;
};

// Both probes open their handle from `library`.
//
// One echo with the don't-fragment flag set. Returns the number of reply
// records stored, or -1 when no ICMP handle could be opened (ReplyBuffer is
// then empty). The status is left in the last-error code.
std::int32_t SendFragmentProbe(IcmpLibrary& library, std::string_view Host, std::uint16_t Size);

// One timed echo, fragmentation allowed when AllowFragment. Returns the
// status; Elapsed gets the reply's round-trip time after a reply, else the
// milliseconds that the send took. -1 (Elapsed untouched) when no ICMP handle
// could be opened. Size is not truncated: a size that no IPv4 echo can carry
// is refused without sending (IP_BAD_REQ below 0, IP_PACKET_TOO_BIG above
// kMaxEchoPayload), and Elapsed is then left untouched as well.
std::int32_t SendTimedProbe(IcmpLibrary& library, std::string_view Host, std::int64_t Size,
                            bool AllowFragment, std::int32_t& Elapsed);

// The search's probe: SendFragmentProbe, with its outcome read and its reply
// buffer released.
ProbeOutcome FragmentProbe(IcmpLibrary& library, std::string_view Host, std::uint16_t Size);

// The benchmark's probe: SendTimedProbe and its outcome; Elapsed as there.
ProbeOutcome TimedProbe(IcmpLibrary& library, std::string_view Host, std::int64_t Size,
                        bool AllowFragment, std::int32_t& Elapsed);

// Milliseconds from a monotonic clock; only differences are meaningful.
std::int32_t ClockMilliseconds();

}  // namespace quarnel
