// Laying out control messages as the kernel lays them out after recvmsg.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstring>

#include "PacketBytes.h"

namespace quarnel::test {

// Appends one control message whose data is the first `size` bytes at value
// (zero-filled beyond `available`), padded as CMSG_SPACE says.
inline void AppendControlMessage(Bytes& bytes, int level, int type, const void* value,
                                 std::size_t available, std::size_t size) {
  const std::size_t at = bytes.size();
  bytes.resize(at + CMSG_SPACE(size));
  cmsghdr header{};
  header.cmsg_len = CMSG_LEN(size);
  header.cmsg_level = level;
  header.cmsg_type = type;
  std::memcpy(bytes.data() + at, &header, sizeof header);
  std::memcpy(bytes.data() + at + CMSG_LEN(0), value, size < available ? size : available);
}

}  // namespace quarnel::test
