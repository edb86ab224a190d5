#include "probe/HostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <string>

#include "probe/SocketAddress6.h"

namespace quarnel {
namespace {

// The longest text that is a host name at all (RFC 1035: 253 characters, one
// more for a trailing dot); every address literal is shorter.
constexpr std::size_t kMaxHostText = 254;

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

bool Allows(FamilyChoice choice, AddressFamily family) {
  return choice == FamilyChoice::kAny ||
         (choice == FamilyChoice::kIPv4Only) == (family == AddressFamily::kIPv4);
}

std::optional<IpAddress> FromSocketAddress(const addrinfo& entry) {
  if (entry.ai_addr == nullptr) {
    return std::nullopt;
  }
  if (entry.ai_family == AF_INET && entry.ai_addrlen >= sizeof(sockaddr_in)) {
    sockaddr_in v4;
    std::memcpy(&v4, entry.ai_addr, sizeof v4);
    return IpAddress::V4(v4.sin_addr.s_addr);
  }
  if (entry.ai_family == AF_INET6 && entry.ai_addrlen >= sizeof(sockaddr_in6)) {
    sockaddr_in6 v6;
    std::memcpy(&v6, entry.ai_addr, sizeof v6);
    return FromSocketAddress6(v6);
  }
  return std::nullopt;
}

std::optional<IpAddress> LookUpName(const std::string& name, FamilyChoice choice) {
  addrinfo hints{};
  hints.ai_family = choice == FamilyChoice::kIPv4Only   ? AF_INET
                    : choice == FamilyChoice::kIPv6Only ? AF_INET6
                                                        : AF_UNSPEC;
  hints.ai_socktype = SOCK_RAW;
  // Literals were handled before: the resolver is asked about names only.
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  const std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
  std::optional<IpAddress> first_v6;
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    const std::optional<IpAddress> address = FromSocketAddress(*entry);
    if (!address || !Allows(choice, address->family)) {
      continue;
    }
    if (address->IsV4()) {
      return address;
    }
    if (!first_v6) {
      first_v6 = address;
    }
  }
  return first_v6;
}

}  // namespace

std::optional<IpAddress> ResolveHost(std::string_view host, FamilyChoice choice) noexcept {
  if (host.empty() || host.size() > kMaxHostText || host.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  try {
    if (std::optional<IpAddress> literal = ParseIpAddress(host)) {
      // No ICMPv6 echo reaches an IPv4-mapped address: it is probed as the
      // IPv4 address it carries, as the window's pages and mtu do.
      literal = UnmappedAddress(*literal);
      return Allows(choice, literal->family) ? literal : std::nullopt;
    }
    // A text with a scope or colon that is no literal is no host name either.
    if (host.find_first_of("%:") != std::string_view::npos) {
      return std::nullopt;
    }
    return LookUpName(std::string(host), choice);
  } catch (...) {
    // Out of memory for a copy of the text: the host is not resolved.
  }
  return std::nullopt;
}

}  // namespace quarnel
