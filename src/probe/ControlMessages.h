// A walk over the control messages of a received message (msg_control after
// recvmsg) that reads none past the buffer's end.
#pragma once

#include <sys/socket.h>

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

}  // namespace quarnel
