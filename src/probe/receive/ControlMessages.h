// A walk over the control messages of a received message (msg_control after
// recvmsg) that reads none past the buffer's end, and the readers of their
// data that both address families share.
#pragma once

#include <sys/socket.h>
#include <time.h>  // before linux/errqueue.h, which needs timespec

#include <linux/errqueue.h>

#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>

namespace quarnel {

// Calls visit(level, type, data) for each whole control message in control,
// in order. A message whose length runs past the buffer ends the walk.
template <typename Visit>
void ForEachControlMessage(std::span<const std::byte> control, Visit visit) {
  constexpr std::size_t kHeaderSpace = CMSG_ALIGN(sizeof(cmsghdr));
  std::size_t at = 0;
  while (control.size() - at >= kHeaderSpace) {
    cmsghdr header;
    std::memcpy(&header, control.data() + at, sizeof header);
    const std::size_t length = header.cmsg_len;
    if (length < kHeaderSpace || length > control.size() - at) {
      break;
    }
    visit(header.cmsg_level, header.cmsg_type,
          control.subspan(at + kHeaderSpace, length - kHeaderSpace));
    const std::size_t step = CMSG_ALIGN(length);
    if (step > control.size() - at) {
      break;
    }
    at += step;
  }
}

// A value of type T copied from the start of bytes, which must hold one.
template <typename T>
T ReadValue(std::span<const std::byte> bytes) {
  T value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// The kernel's receive time of a message (SCM_TIMESTAMPNS, asked for with
// SO_TIMESTAMPNS): the wall clock's time since the epoch. Nothing when the
// data is cut short or holds no time: a zero stamp (the kernel stamped
// nothing), nanoseconds out of range, or seconds past what the count holds.
inline std::optional<std::chrono::nanoseconds> ReadReceiveTime(std::span<const std::byte> data) {
  if (data.size() < sizeof(timespec)) {
    return std::nullopt;
  }
  const auto stamp = ReadValue<timespec>(data);
  // Year 2096: far beyond this host's clock, and short of the count's range.
  constexpr time_t kLatestSecond = 4'000'000'000;
  if (stamp.tv_sec < 0 || stamp.tv_sec > kLatestSecond || stamp.tv_nsec < 0 ||
      stamp.tv_nsec >= 1'000'000'000 || (stamp.tv_sec == 0 && stamp.tv_nsec == 0)) {
    return std::nullopt;
  }
  return std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec);
}

// Copies the fields of the struct sock_extended_err at the start of data
// (which must hold one) into a record with members of the same meaning, and
// gives the bytes after it: the offender's address (SO_EE_OFFENDER).
template <typename Record>
std::span<const std::byte> ReadErrorRecord(std::span<const std::byte> data, Record& record) {
  const auto raw = ReadValue<sock_extended_err>(data);
  record.error_number = raw.ee_errno;
  record.origin = raw.ee_origin;
  record.type = raw.ee_type;
  record.code = raw.ee_code;
  record.info = raw.ee_info;
  return data.subspan(sizeof raw);
}

}  // namespace quarnel
