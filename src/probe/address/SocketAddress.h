// IpAddress to and from the socket layer's address records.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>

#include "probe/address/IpAddress.h"

namespace quarnel {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// The sockaddr_in or sockaddr_in6 (with its scope id) of `address` and `port`.
SocketAddress ToSocketAddress(const IpAddress& address, std::uint16_t port = 0);

// The address that a sockaddr of `length` bytes holds, or nothing when it is
// of neither family or cut short.
std::optional<IpAddress> FromSocketAddress(const sockaddr_storage& storage, socklen_t length);

}  // namespace quarnel
