/*
 * Converts between IpAddress and the sockaddr records of the socket calls, picking the record by
 * address family. Records are copied with memcpy through a local of their exact type, so the
 * generic storage is never accessed as another type.
 */
#include "probe/address/SocketAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace quarnel {

SocketAddress ToSocketAddress(const IpAddress& address, std::uint16_t port) {
  SocketAddress result;
  if (address.IsV4()) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    std::memcpy(&in.sin_addr, address.bytes.data(), sizeof in.sin_addr);
    std::memcpy(&result.storage, &in, sizeof in);
    result.length = sizeof in;
  } else {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    std::memcpy(&in6.sin6_addr, address.bytes.data(), sizeof in6.sin6_addr);
    in6.sin6_scope_id = address.scope_id;
    std::memcpy(&result.storage, &in6, sizeof in6);
    // The family's own record size, not that of the larger storage, so that the length agrees with
    // sin6_family.
    result.length = sizeof in6;
  }
  return result;
}

std::optional<IpAddress> FromSocketAddress(const sockaddr_storage& storage, socklen_t length) {
  IpAddress address;
  // The length is checked before the copy: a record cut short would otherwise yield bytes that
  // were never filled in.
  if (storage.ss_family == AF_INET && length >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in in;
    std::memcpy(&in, &storage, sizeof in);
    std::memcpy(address.bytes.data(), &in.sin_addr, sizeof in.sin_addr);
    return address;
  }
  if (storage.ss_family == AF_INET6 && length >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 in6;
    std::memcpy(&in6, &storage, sizeof in6);
    address.family = AddressFamily::kIPv6;
    std::memcpy(address.bytes.data(), &in6.sin6_addr, sizeof in6.sin6_addr);
    // Kept because a link-local address cannot be reached again without its interface.
    address.scope_id = in6.sin6_scope_id;
    return address;
  }
  return std::nullopt;
}

}  // namespace quarnel
