// The status numbers of an echo, as the ICMP library leaves them in its
// last-error code.
//
// The numbers keep the values that Windows tools have always shown (11001 to
// 11050), so that a row read on one system means the same on another.
#pragma once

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

}  // namespace quarnel
