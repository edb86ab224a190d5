// How the outcomes that Linux reports for an echo become the library's status
// numbers.
#pragma once

#include <cstdint>
#include <optional>

namespace quarnel {

// ICMP message types that the echo layer tells apart.
inline constexpr std::uint8_t kIcmpEchoReply = 0;
inline constexpr std::uint8_t kIcmpDestinationUnreachable = 3;
inline constexpr std::uint8_t kIcmpSourceQuench = 4;
inline constexpr std::uint8_t kIcmpRedirect = 5;
inline constexpr std::uint8_t kIcmpEchoRequest = 8;
inline constexpr std::uint8_t kIcmpTimeExceeded = 11;
inline constexpr std::uint8_t kIcmpParameterProblem = 12;

// Codes of destination unreachable.
inline constexpr std::uint8_t kIcmpNetUnreachable = 0;
inline constexpr std::uint8_t kIcmpHostUnreachable = 1;
inline constexpr std::uint8_t kIcmpProtocolUnreachable = 2;
inline constexpr std::uint8_t kIcmpPortUnreachable = 3;
inline constexpr std::uint8_t kIcmpFragmentationNeeded = 4;

// The status of an ICMP error that quotes our request, or nothing when the
// message does not end the echo: a redirect still forwarded the request, and
// source quench is to be ignored by hosts (RFC 6633).
std::optional<std::int32_t> StatusOfIcmpError(std::uint8_t type, std::uint8_t code);

// The status of a failure that the local stack reports as an errno.
std::int32_t StatusOfErrno(int error);

}  // namespace quarnel
