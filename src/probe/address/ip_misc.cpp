#include "probe/address/ip_misc.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <string>

namespace quarnel {
namespace {

// The longest text that is a host name at all (RFC 1035: 253 characters, one
// more for a trailing dot).
constexpr std::size_t kMaxHostText = 254;

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

std::uint32_t ResolveHostAddress(std::string_view Host) noexcept {
  if (Host.empty() || Host.size() > kMaxHostText || Host.find('\0') != std::string_view::npos) {
    return INADDR_NONE_VALUE;
  }
  try {
    const std::string text(Host);
    in_addr dotted{};
    if (inet_pton(AF_INET, text.c_str(), &dotted) == 1) {
      return dotted.s_addr;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_RAW;
    addrinfo* found = nullptr;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
      return INADDR_NONE_VALUE;
    }
    const std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
    for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_family == AF_INET && entry->ai_addr != nullptr &&
          entry->ai_addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in address;
        std::memcpy(&address, entry->ai_addr, sizeof address);
        return address.sin_addr.s_addr;
      }
    }
  } catch (...) {
    // Out of memory for the copy of the text: the host is not resolved.
  }
  return INADDR_NONE_VALUE;
}

}  // namespace quarnel
