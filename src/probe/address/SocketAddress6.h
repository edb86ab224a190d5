// An IPv6 socket address as the library's address value.
#pragma once

#include <netinet/in.h>

#include <cstring>

#include "probe/address/IpAddress.h"

namespace quarnel {

// The address and scope of a sockaddr_in6; the port is dropped.
inline IpAddress FromSocketAddress6(const sockaddr_in6& socket_address) {
  IpAddress address;
  address.family = AddressFamily::kIPv6;
  std::memcpy(address.bytes.data(), &socket_address.sin6_addr, address.bytes.size());
  address.scope_id = socket_address.sin6_scope_id;
  return address;
}

}  // namespace quarnel
