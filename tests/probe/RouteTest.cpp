// The route towards an address: the kernel's answer read from its bytes, and
// asked of this host's own kernel for the loopback and this host's addresses.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cstring>
#include <memory>
#include <vector>

#include "TestAddress.h"
#include "probe/address/SocketAddress.h"
#include "probe/packet/EchoSizes.h"
#include "probe/socket/EchoRoute.h"
#include "probe/socket/Route.h"

namespace quarnel {
namespace {

using Bytes = std::vector<std::byte>;

// Grows the buffer by `aligned` bytes but copies only `length`, so the difference stays as zero
// padding. `aligned` must be at least `length`, or the copy would run past the end of the vector.
void Append(Bytes& bytes, const void* data, std::size_t length, std::size_t aligned) {
  const std::size_t at = bytes.size();
  bytes.resize(at + aligned);
  std::memcpy(bytes.data() + at, data, length);
}

// The length field counts the attribute header and its data but not the padding, while the buffer
// grows by the padded size. Four bytes of data give a length field of 8 and 4 bytes after the
// header; five would give 9 and 8.
void AppendAttribute(Bytes& bytes, unsigned short type, const void* data, std::size_t length) {
  rtattr attribute{static_cast<unsigned short>(RTA_LENGTH(length)), type};
  Append(bytes, &attribute, sizeof attribute, sizeof attribute);
  Append(bytes, data, length, RTA_ALIGN(length));
}

// A route message of the family with the attributes, its length filled in.
Bytes RouteMessage(int family, std::uint16_t type,
                   const std::vector<std::pair<unsigned short, Bytes>>& attributes,
                   unsigned char route_type = RTN_UNICAST) {
  Bytes bytes;
  nlmsghdr header{};
  header.nlmsg_type = type;
  Append(bytes, &header, sizeof header, NLMSG_HDRLEN);
  rtmsg route{};
  route.rtm_family = static_cast<unsigned char>(family);
  route.rtm_type = route_type;
  Append(bytes, &route, sizeof route, NLMSG_ALIGN(sizeof route));
  for (const auto& [kind, data] : attributes) {
    AppendAttribute(bytes, kind, data.data(), data.size());
  }
  // The total is known only once every attribute is in, so it is written last, over the zero left
  // in the header. The length is the first field of nlmsghdr, hence the copy to the very start. An
  // interface index and an IPv4 source make 16 + 12 + 8 + 8 = 44 bytes.
  const auto length = static_cast<std::uint32_t>(bytes.size());
  std::memcpy(bytes.data(), &length, sizeof length);
  return bytes;
}

// Copies the value as it lies in memory, so T must be trivially copyable and the byte order is the
// caller's: the interface index goes in host order, an in_addr in network order.
template <typename T>
Bytes BytesOf(const T& value) {
  Bytes bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

TEST(RouteReply, TellsTheOutputInterfaceAndSourceOfARouteMessage) {
  const std::uint32_t index = 7;
  const in_addr source{inet_addr("198.18.11.2")};
  const Bytes reply = RouteMessage(AF_INET, RTM_NEWROUTE,
                                   {{RTA_OIF, BytesOf(index)}, {RTA_PREFSRC, BytesOf(source)}});
  const std::optional<RouteReply> read = ReadRouteReply(reply, AddressFamily::kIPv4);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->interface_index, 7u);
  ASSERT_TRUE(read->source.has_value());
  EXPECT_EQ(read->source->ToString(), "198.18.11.2");
  EXPECT_FALSE(read->local);
  // The kernel's answer for one of this host's own addresses.
  const std::optional<RouteReply> own =
      ReadRouteReply(RouteMessage(AF_INET, RTM_NEWROUTE, {{RTA_OIF, BytesOf(index)}}, RTN_LOCAL),
                     AddressFamily::kIPv4);
  ASSERT_TRUE(own.has_value());
  EXPECT_TRUE(own->local);

  struct Case {
    const char* what;
    Bytes bytes;
    AddressFamily family;
  };
  // The header still claims 44 bytes while only 42 are left.
  Bytes cut = reply;
  cut.resize(cut.size() - 2);
  // The source attribute is the last 8 bytes, and its length field starts at the first of them.
  Bytes overlong = reply;
  // The last attribute claims more than the message holds.
  overlong[overlong.size() - 8] = std::byte{200};
  const Case refused[] = {
      {"an error message", RouteMessage(AF_INET, NLMSG_ERROR, {{RTA_OIF, BytesOf(index)}}),
       AddressFamily::kIPv4},
      {"another family's route", reply, AddressFamily::kIPv6},
      {"no output interface", RouteMessage(AF_INET, RTM_NEWROUTE, {{RTA_PREFSRC, BytesOf(source)}}),
       AddressFamily::kIPv4},
      {"a message cut short", cut, AddressFamily::kIPv4},
      {"only a header", Bytes(reply.begin(), reply.begin() + NLMSG_HDRLEN), AddressFamily::kIPv4},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ReadRouteReply(c.bytes, c.family).has_value());
  }
  // An attribute running past the end is not read; those before it are.
  const std::optional<RouteReply> partial = ReadRouteReply(overlong, AddressFamily::kIPv4);
  // Here the index attribute comes before the damaged one, so the reply still counts as a route
  // and only its source is missing.
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(partial->interface_index, 7u);
  EXPECT_FALSE(partial->source.has_value());
}

struct IfAddrsDeleter {
  void operator()(ifaddrs* list) const { ::freeifaddrs(list); }
};

// This host's addresses on interfaces other than the loopback.
std::vector<IpAddress> OwnAddresses() {
  // Stays empty when the lookup fails, which the caller treats like a host without further
  // addresses.
  std::vector<IpAddress> own;
  ifaddrs* found = nullptr;
  if (::getifaddrs(&found) != 0) {
    return own;
  }
  // Frees the whole list on every way out; the loop copies the addresses, so none points into it
  // afterwards.
  const std::unique_ptr<ifaddrs, IfAddrsDeleter> list(found);
  for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
    // An interface may be listed without an address, so the null check must come before the family
    // is read below.
    if (entry->ifa_addr == nullptr || (entry->ifa_flags & IFF_LOOPBACK) != 0 ||
        (entry->ifa_flags & IFF_UP) == 0) {
      continue;
    }
    sockaddr_storage storage{};
    // Other families, such as the link-layer entries of AF_PACKET, get 0 and are skipped.
    const socklen_t length = entry->ifa_addr->sa_family == AF_INET    ? sizeof(sockaddr_in)
                             : entry->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                                      : 0;
    if (length == 0) {
      continue;
    }
    // Only the family's own size is copied, because the entry need not have a full
    // sockaddr_storage behind it.
    std::memcpy(&storage, entry->ifa_addr, length);
    if (const std::optional<IpAddress> address = FromSocketAddress(storage, length)) {
      own.push_back(*address);
    }
  }
  return own;
}

TEST(RouteTowards, ThisHostsOwnAddressesLeaveByTheLoopback) {
  const std::optional<RouteInterface> loopback = RouteTowards(Address("127.0.0.1"));
  ASSERT_TRUE(loopback.has_value());
  EXPECT_EQ(loopback->name, "lo");
  EXPECT_EQ(loopback->index, if_nametoindex("lo"));
  EXPECT_EQ(loopback->mtu, 65536u);
  EXPECT_TRUE(loopback->local);
  // IPv4 carries 65535 bytes in one datagram at most; IPv6 the loopback's
  // 65536.
  EXPECT_EQ(EchoRouteTowards(Address("127.0.0.1")).mtu, 65535u);
  // A host without IPv6 has no route to ::1, and the check is then left out.
  if (RouteTowards(Address("::1"))) {
    EXPECT_EQ(EchoRouteTowards(Address("::1")).mtu, 65536u);
  }
  const std::vector<IpAddress> own = OwnAddresses();
  // The loopback checks above have already run by now, so a skip gives up only the loop below.
  if (own.empty()) {
    GTEST_SKIP() << "this host has no address beside the loopback's";
  }
  for (const IpAddress& address : own) {
    SCOPED_TRACE(address.ToString());
    const std::optional<RouteInterface> route = RouteTowards(address);
    ASSERT_TRUE(route.has_value());
    EXPECT_EQ(route->name, "lo");
    EXPECT_TRUE(route->local);
    // A family whose largest datagram stays below 65536 must report 65535, any other the
    // loopback's full 65536.
    EXPECT_EQ(EchoRouteTowards(address).mtu,
              LargestEchoDatagram(address.family) < 65536 ? 65535u : 65536u);
  }
}

}  // namespace
}  // namespace quarnel
