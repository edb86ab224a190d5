// The status numbers of an echo, as the ICMP library leaves them in its
// last-error code, and the limits every layer judges a request by.
//
// The numbers keep the values that Windows tools have always shown (11001 to
// 11050), so that a row read on one system means the same on another.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quarnel {

// Status numbers of an echo, as left in the last-error code.
inline constexpr std::int32_t IP_SUCCESS = 0;
inline constexpr std::int32_t IP_STATUS_BASE = 11000;
inline constexpr std::int32_t IP_BUF_TOO_SMALL = 11001;
inline constexpr std::int32_t IP_DEST_NET_UNREACHABLE = 11002;
inline constexpr std::int32_t IP_DEST_HOST_UNREACHABLE = 11003;
inline constexpr std::int32_t IP_DEST_PROT_UNREACHABLE = 11004;
inline constexpr std::int32_t IP_DEST_PORT_UNREACHABLE = 11005;
inline constexpr std::int32_t IP_NO_RESOURCES = 11006;
inline constexpr std::int32_t IP_BAD_OPTION = 11007;
inline constexpr std::int32_t IP_HW_ERROR = 11008;
inline constexpr std::int32_t IP_PACKET_TOO_BIG = 11009;
inline constexpr std::int32_t IP_REQ_TIMED_OUT = 11010;
inline constexpr std::int32_t IP_BAD_REQ = 11011;
inline constexpr std::int32_t IP_BAD_ROUTE = 11012;
inline constexpr std::int32_t IP_TTL_EXPIRED_TRANSIT = 11013;
inline constexpr std::int32_t IP_TTL_EXPIRED_REASSEM = 11014;
inline constexpr std::int32_t IP_PARAM_PROBLEM = 11015;
inline constexpr std::int32_t IP_SOURCE_QUENCH = 11016;
inline constexpr std::int32_t IP_OPTION_TOO_BIG = 11017;
inline constexpr std::int32_t IP_BAD_DESTINATION = 11018;
inline constexpr std::int32_t IP_GENERAL_FAILURE = 11050;

// The largest payload one IPv4 echo can carry: 65535 - 20 (IP) - 8 (ICMP).
inline constexpr std::size_t kMaxEchoPayload = 65507;
// And of one IPv6 echo, whose length field leaves its own header out:
// 65535 - 8 (ICMPv6).
inline constexpr std::size_t kMaxEcho6Payload = 65527;

// The IP and ICMP header bytes in front of an echo's payload: the datagram is
// the payload plus these, for IPv4 and for IPv6.
inline constexpr std::int32_t kEchoHeaderBytes = 28;
inline constexpr std::int32_t kEcho6HeaderBytes = 48;

}  // namespace quarnel
