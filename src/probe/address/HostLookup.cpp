#include "probe/address/HostLookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "probe/address/SocketAddress6.h"

namespace quarnel {
namespace {

// How often a waiting lookup asks whether to stop: soon enough for Ctrl+C.
constexpr std::chrono::milliseconds kStopPoll{25};

// What the lookup's thread and its caller share; whoever goes last frees it.
struct PendingLookup {
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  std::optional<IpAddress> address;
};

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

BoundedLookup ResolveHostWithin(std::string_view host, FamilyChoice choice,
                                std::chrono::steady_clock::time_point deadline,
                                const std::function<bool()>& stop) {
  const auto ended = [](std::optional<IpAddress> address) {
    return BoundedLookup{address ? LookupEnd::kFound : LookupEnd::kNoAddress, address};
  };
  // Literals, and texts that are no host name, need no resolver.
  if (ParseIpAddress(host) || host.empty() || host.size() > kMaxHostText ||
      host.find_first_of(std::string_view("%:\0", 3)) != std::string_view::npos) {
    return ended(ResolveHost(host, choice));
  }
  auto pending = std::make_shared<PendingLookup>();
  try {
    std::thread([pending, name = std::string(host), choice] {
      const std::optional<IpAddress> address = ResolveHost(name, choice);
      const std::lock_guard<std::mutex> lock(pending->mutex);
      pending->address = address;
      pending->done = true;
      pending->done_signal.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: look it up here, unbounded, as before.
    return ended(ResolveHost(host, choice));
  }
  std::unique_lock<std::mutex> lock(pending->mutex);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (pending->done_signal.wait_until(lock, std::min(deadline, now + kStopPoll),
                                        [&pending] { return pending->done; })) {
      return ended(pending->address);
    }
    if (stop && stop()) {
      return {LookupEnd::kStopped, std::nullopt};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return {LookupEnd::kTimedOut, std::nullopt};
    }
  }
}

}  // namespace quarnel
