// A walk over the control messages of a received message (msg_control after
// recvmsg) that reads none past the buffer's end, and the readers of their
// data that both address families share.
#pragma once

#include <sys/socket.h>
#include <time.h>  // before linux/errqueue.h, which needs timespec

#include <linux/errqueue.h>

#include <cstddef>
#include <cstring>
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
