// Host lookup for the probes.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarnel {

// All bits set: the host could not be resolved.
inline constexpr std::uint32_t INADDR_NONE_VALUE = 0xFFFFFFFFu;

// The IPv4 address of Host in network byte order: the text's own address when
// it is a dotted IPv4 address, else the first IPv4 address that the system
// resolver gives; INADDR_NONE_VALUE for an empty text, a failed lookup, or a
// text that no resolver should be given. No cache; never throws.
std::uint32_t ResolveHostAddress(std::string_view Host) noexcept;

}  // namespace quarnel
