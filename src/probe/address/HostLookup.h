// Host lookup for probes of either address family.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "probe/address/IpAddress.h"

namespace quarnel {

// Which family a lookup may give.
enum class FamilyChoice : std::uint8_t {
  kAny,       // IPv4 where there is one, else IPv6
  kIPv4Only,  // as with -4
  kIPv6Only,  // as with -6
};

// The address of host: the text's own when it is a dotted IPv4 address or an
// IPv6 literal (with its "%interface" scope, if any; an IPv4-mapped one gives
// the IPv4 address it carries), else the first address
// that the system resolver gives for the name. With kAny a name's first IPv4
// address wins, and its IPv6 address serves only when it has no IPv4 one.
// Nothing for an empty text, a literal of the family not chosen, a failed
// lookup, or a text that no resolver should be given. No cache; never throws.
std::optional<IpAddress> ResolveHost(std::string_view host, FamilyChoice choice) noexcept;

// How a bounded lookup ended.
enum class LookupEnd : std::uint8_t {
  kFound,      // `address` holds the host's address
  kNoAddress,  // the text names no address of the family (as ResolveHost's nothing)
  kTimedOut,   // the resolver had not answered by the deadline
  kStopped,    // `stop` said so before the resolver answered
};

struct BoundedLookup {
  LookupEnd end = LookupEnd::kNoAddress;
  std::optional<IpAddress> address;
};

// ResolveHost that gives up at `deadline`, or once `stop` returns true
// (asked every few tens of milliseconds, on the caller's thread). The
// resolver cannot be cancelled: a name is looked up on a thread of its own,
// left to finish by itself, its answer dropped, when the caller gives up.
// Literals never wait.
BoundedLookup ResolveHostWithin(std::string_view host, FamilyChoice choice,
                                std::chrono::steady_clock::time_point deadline,
                                const std::function<bool()>& stop);

}  // namespace quarnel
