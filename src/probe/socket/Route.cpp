/*
 * Asks the kernel which route it would take to an address and turns the answer into interface and
 * source details. A single netlink socket carries the whole lookup: the query goes out on it, the
 * reply's bytes are parsed without further system calls, and the interface index found there is
 * then resolved to a name and MTU by ioctl on the same descriptor. A failure on the way gives an
 * empty result, except an unreadable MTU, which stays 0. The source address can also be had
 * without netlink, by connecting a UDP socket and reading back its local address.
 */
#include "probe/socket/Route.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "probe/address/SocketAddress.h"
#include "probe/socket/UniqueFd.h"

namespace quarnel {
namespace {

// An answer to one route query: a route message with a handful of
// attributes, far below this.
constexpr std::size_t kReplyBufferSize = 8192;
// The kernel answers at once; this only bounds a kernel that does not.
constexpr suseconds_t kReplyWaitMicroseconds = 500'000;

std::size_t AddressLength(AddressFamily family) {
  return family == AddressFamily::kIPv4 ? 4 : 16;
}

// Copied out rather than cast, since the buffer need not be aligned for T. Nothing is
// bounds-checked here: the caller must have made sure that sizeof(T) bytes lie at `at`.
template <typename T>
T Copy(std::span<const std::byte> bytes, std::size_t at) {
  T value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// Sent as one block from its first byte, so the attributes must follow the two headers without a
// gap: 16 + 12 bytes put them at offset 28, which is also NLMSG_LENGTH(sizeof(rtmsg)).
struct RouteQuery {
  nlmsghdr header;
  rtmsg route;
  std::array<std::byte, 64> attributes;
};

// Appends one attribute to the query; false when it does not fit.
bool AddAttribute(RouteQuery& query, unsigned short type, const void* data, std::size_t length) {
  // The message length doubles as the write position, so it must already cover both headers. An
  // IPv6 destination goes in at 0 and takes the length from 28 to 48; a scope after it goes in at
  // 20 and makes it 56.
  const std::size_t at = NLMSG_ALIGN(query.header.nlmsg_len) - offsetof(RouteQuery, attributes);
  const std::size_t space = RTA_SPACE(length);
  if (at + space > query.attributes.size()) {
    return false;
  }
  rtattr attribute{};
  attribute.rta_type = type;
  attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(length));
  std::memcpy(query.attributes.data() + at, &attribute, sizeof attribute);
  std::memcpy(query.attributes.data() + at + RTA_LENGTH(0), data, length);
  query.header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_ALIGN(query.header.nlmsg_len) + space);
  return true;
}

std::optional<RouteReply> AskKernel(const UniqueFd& netlink, const IpAddress& destination) {
  const timeval wait{0, kReplyWaitMicroseconds};
  ::setsockopt(netlink.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  RouteQuery query{};
  query.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  query.header.nlmsg_type = RTM_GETROUTE;
  query.header.nlmsg_flags = NLM_F_REQUEST;
  query.header.nlmsg_seq = 1;
  query.route.rtm_family = destination.IsV4() ? AF_INET : AF_INET6;
  // In bits: 32 or 128, a full-length prefix, so the query is about this one address and not a
  // network.
  query.route.rtm_dst_len = static_cast<unsigned char>(AddressLength(destination.family) * 8);
  if (!AddAttribute(query, RTA_DST, destination.bytes.data(), AddressLength(destination.family))) {
    return std::nullopt;
  }
  // The same link-local address can exist on several links, so the scope's interface has to be
  // named for the lookup to be definite.
  if (destination.IsV6() && destination.scope_id != 0) {
    const std::uint32_t scope = destination.scope_id;
    if (!AddAttribute(query, RTA_OIF, &scope, sizeof scope)) {
      return std::nullopt;
    }
  }
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(netlink.get(), &query, query.header.nlmsg_len, 0,
               reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
    return std::nullopt;
  }
  std::array<std::byte, kReplyBufferSize> reply;
  for (;;) {
    const ssize_t got = ::recv(netlink.get(), reply.data(), reply.size(), 0);
    // A signal is no answer, so the wait starts again; a timeout also comes back as -1 but ends
    // the lookup.
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return std::nullopt;
    }
    return ReadRouteReply(std::span<const std::byte>(reply.data(), static_cast<std::size_t>(got)),
                          destination.family);
  }
}

// The interface's name and MTU, asked on the socket that asked for the
// route: any socket takes the interface requests, and one more would cost
// two more calls.
bool DescribeInterface(const UniqueFd& socket, RouteInterface& route) {
  // The index and the MTU share a union in ifreq, while the name lies outside it. The name must
  // therefore be fetched first: it is the key of the MTU request, whose answer overwrites the
  // index.
  ifreq request{};
  request.ifr_ifindex = static_cast<int>(route.index);
  if (::ioctl(socket.get(), SIOCGIFNAME, &request) != 0) {
    return false;
  }
  request.ifr_name[sizeof request.ifr_name - 1] = '\0';
  route.name = request.ifr_name;
  if (::ioctl(socket.get(), SIOCGIFMTU, &request) == 0 && request.ifr_mtu > 0) {
    route.mtu = static_cast<std::uint32_t>(request.ifr_mtu);
  }
  return true;
}

}  // namespace

std::optional<RouteReply> ReadRouteReply(std::span<const std::byte> message, AddressFamily family) {
  if (message.size() < NLMSG_LENGTH(sizeof(rtmsg))) {
    return std::nullopt;
  }
  const auto header = Copy<nlmsghdr>(message, 0);
  // A kernel refusal arrives as NLMSG_ERROR and stops here. The claimed length must also fit what
  // was received, because the loop below trusts it as its bound.
  if (header.nlmsg_type != RTM_NEWROUTE || header.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)) ||
      header.nlmsg_len > message.size()) {
    return std::nullopt;
  }
  const auto route = Copy<rtmsg>(message, NLMSG_HDRLEN);
  if (route.rtm_family != (family == AddressFamily::kIPv4 ? AF_INET : AF_INET6)) {
    return std::nullopt;
  }
  RouteReply reply;
  reply.local = route.rtm_type == RTN_LOCAL;
  const std::size_t length = AddressLength(family);
  std::size_t at = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(rtmsg));
  while (at + sizeof(rtattr) <= header.nlmsg_len) {
    const auto attribute = Copy<rtattr>(message, at);
    // A length under 4 could leave `at` standing still for ever, and one beyond the rest would
    // read past the message. What was read before such an attribute is kept.
    if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > header.nlmsg_len - at) {
      break;
    }
    const std::span<const std::byte> data =
        message.subspan(at + RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0));
    if (attribute.rta_type == RTA_OIF && data.size() >= sizeof(std::uint32_t)) {
      reply.interface_index = Copy<std::uint32_t>(data, 0);
    } else if (attribute.rta_type == RTA_PREFSRC && data.size() >= length) {
      IpAddress source;
      source.family = family;
      std::memcpy(source.bytes.data(), data.data(), length);
      reply.source = source;
    }
    // Attributes start on 4-byte boundaries, though their lengths leave the padding out: one of
    // length 6 moves `at` by 8. The step may pass the end, which the loop condition catches.
    at += RTA_ALIGN(attribute.rta_len);
  }
  // Interface indexes start at 1, so 0 means that no output interface was named.
  if (reply.interface_index == 0) {
    return std::nullopt;
  }
  return reply;
}

std::optional<RouteInterface> RouteTowards(const IpAddress& destination) {
  UniqueFd netlink(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
  if (!netlink) {
    return std::nullopt;
  }
  const std::optional<RouteReply> reply = AskKernel(netlink, destination);
  if (!reply) {
    return std::nullopt;
  }
  RouteInterface route;
  route.index = reply->interface_index;
  route.source = reply->source;
  route.local = reply->local;
  if (!DescribeInterface(netlink, route)) {
    return std::nullopt;
  }
  return route;
}

std::optional<IpAddress> SourceTowards(const IpAddress& destination) {
  UniqueFd udp(::socket(destination.IsV4() ? AF_INET : AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!udp) {
    return std::nullopt;
  }
  // Connecting a datagram socket sends nothing; it looks the route up.
  const SocketAddress to = ToSocketAddress(destination, 9);
  if (::connect(udp.get(), to.get(), to.length) != 0) {
    return std::nullopt;
  }
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  // Connecting made the kernel choose the local address, so this must come after it; an
  // unconnected socket would report the unspecified address.
  if (::getsockname(udp.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return std::nullopt;
  }
  return FromSocketAddress(local, length);
}

}  // namespace quarnel
