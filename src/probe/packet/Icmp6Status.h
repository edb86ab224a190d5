// How the ICMPv6 errors that end an echo become the library's status numbers:
// the same numbers as their ICMP (IPv4) kin, so that callers tell the two
// families apart nowhere.
#pragma once

#include <cstdint>
#include <optional>

namespace quarnel {

// ICMPv6 message types (RFC 4443) that the echo layer tells apart.
inline constexpr std::uint8_t kIcmp6DestinationUnreachable = 1;
inline constexpr std::uint8_t kIcmp6PacketTooBig = 2;
inline constexpr std::uint8_t kIcmp6TimeExceeded = 3;
inline constexpr std::uint8_t kIcmp6ParameterProblem = 4;
inline constexpr std::uint8_t kIcmp6EchoRequest = 128;
inline constexpr std::uint8_t kIcmp6EchoReply = 129;

// Codes of destination unreachable.
inline constexpr std::uint8_t kIcmp6NoRoute = 0;
inline constexpr std::uint8_t kIcmp6AdministrativelyProhibited = 1;
inline constexpr std::uint8_t kIcmp6BeyondScope = 2;
inline constexpr std::uint8_t kIcmp6AddressUnreachable = 3;
inline constexpr std::uint8_t kIcmp6PortUnreachable = 4;
inline constexpr std::uint8_t kIcmp6SourcePolicyFailed = 5;
inline constexpr std::uint8_t kIcmp6RejectRoute = 6;

// The status of an ICMPv6 error that quotes our request, or nothing for a
// type that is no error we know: RFC 4443 leaves unknown errors to the upper
// layer, and nothing says that they ended the echo.
std::optional<std::int32_t> StatusOfIcmp6Error(std::uint8_t type, std::uint8_t code);

}  // namespace quarnel
