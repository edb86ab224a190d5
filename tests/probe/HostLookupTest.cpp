// Host lookup for either family with texts that need no name server: literals
// here, names from /etc/hosts on the test network (tests/netns).
#include "probe/address/HostLookup.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include <string>

#include "probe/address/ip_misc.h"

namespace quarnel {
namespace {

using namespace std::string_literals;

// The choice filters literals and never converts them: an IPv4 text under kIPv6Only gives nothing
// rather than a mapped address. A mapped literal counts as IPv4 throughout, so kIPv6Only refuses
// it too.
TEST(ResolveHost, LiteralsAreTheirOwnAddressWhereTheFamilyIsAllowed) {
  const struct {
    const char* text;
    FamilyChoice choice;
    const char* expected;  // nullptr: nothing
  } cases[] = {
      {"198.18.2.2", FamilyChoice::kAny, "198.18.2.2"},
      {"198.18.2.2", FamilyChoice::kIPv4Only, "198.18.2.2"},
      {"198.18.2.2", FamilyChoice::kIPv6Only, nullptr},
      {"2001:2:0:2::2", FamilyChoice::kAny, "2001:2:0:2::2"},
      {"2001:2:0:2::2", FamilyChoice::kIPv6Only, "2001:2:0:2::2"},
      {"2001:2:0:2::2", FamilyChoice::kIPv4Only, nullptr},
      {"2001:0002:0000:0002:0000:0000:0000:0002", FamilyChoice::kAny, "2001:2:0:2::2"},
      {"::1", FamilyChoice::kAny, "::1"},
      // An IPv4-mapped address is the IPv4 address it carries, as for mtu.
      {"::ffff:198.18.2.2", FamilyChoice::kAny, "198.18.2.2"},
      {"::ffff:198.18.2.2", FamilyChoice::kIPv4Only, "198.18.2.2"},
      {"::ffff:198.18.2.2", FamilyChoice::kIPv6Only, nullptr},
      {"::198.18.2.2", FamilyChoice::kAny, "::198.18.2.2"},  // IPv4-compatible: not mapped
      // Not literals, and no names either: the resolver never sees them.
      {"2001:2::2::2", FamilyChoice::kAny, nullptr},
      {"fe80::1%", FamilyChoice::kAny, nullptr},
      {"fe80::1%no-such-interface0", FamilyChoice::kAny, nullptr},
      {"[2001:2:0:2::2]", FamilyChoice::kAny, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " choice " << int(c.choice));
    const std::optional<IpAddress> address = ResolveHost(c.text, c.choice);
    if (c.expected == nullptr) {
      EXPECT_FALSE(address);
    } else {
      ASSERT_TRUE(address);
      // Comparing the printed form also checks the shortening, as the row with all eight groups
      // written out must come back as 2001:2:0:2::2.
      EXPECT_EQ(address->ToString(), c.expected);
    }
  }
}

TEST(ResolveHost, ALinkLocalLiteralKeepsItsScope) {
  // The index is asked of the system rather than assumed, since the scope is compared as a number
  // below.
  const unsigned loopback = if_nametoindex("lo");
  ASSERT_NE(loopback, 0u);
  // A zone may be given by name or by index, and both must lead to the same scope.
  for (const std::string& text : {"fe80::1%lo"s, "fe80::1%" + std::to_string(loopback)}) {
    SCOPED_TRACE(text);
    const std::optional<IpAddress> address = ResolveHost(text, FamilyChoice::kIPv6Only);
    ASSERT_TRUE(address);
    EXPECT_TRUE(address->IsV6());
    EXPECT_EQ(address->scope_id, loopback);
    // Printing turns the index back into a name, so with index 1 the text fe80::1%1 comes out as
    // fe80::1%lo.
    EXPECT_EQ(address->ToString(), "fe80::1%lo");
  }
}

TEST(ResolveHost, AgreesWithResolveHostAddressOnIPv4Texts) {
  for (const char* text : {"198.18.2.2", "1.2.3.4", "255.255.255.255", "0.0.0.0"}) {
    SCOPED_TRACE(text);
    const std::optional<IpAddress> address = ResolveHost(text, FamilyChoice::kAny);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->V4NetworkOrder(), ResolveHostAddress(text));
  }
}

TEST(ResolveHost, TextsNoResolverShouldSeeGiveNothing) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"embedded NUL after a valid address", "127.0.0.1\0.evil"s},
      {"embedded NUL after an IPv6 literal", "::1\0evil"s},
      {"embedded NUL before a valid name", "\0localhost"s},
      {"longer than any host name", std::string(255, 'a')},
      {"far longer", std::string(100000, ':')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const FamilyChoice choice :
         {FamilyChoice::kAny, FamilyChoice::kIPv4Only, FamilyChoice::kIPv6Only}) {
      EXPECT_FALSE(ResolveHost(c.text, choice));
      // Nor do they wait, even with no time and a caller that wants to stop.
      const BoundedLookup bounded =
          ResolveHostWithin(c.text, choice, std::chrono::steady_clock::now(), [] { return true; });
      // The deadline has already come and the caller asks to stop, yet the end is kNoAddress: the
      // text is judged before either of them is looked at.
      EXPECT_EQ(bounded.end, LookupEnd::kNoAddress);
    }
  }
}

TEST(ResolveHostWithin, LiteralsNeedNoTimeAndAreNotStopped) {
  // The deadline is the present moment and the stop function says yes at once, so a literal is
  // found only if it is answered before any waiting begins.
  const BoundedLookup v4 = ResolveHostWithin("127.0.0.1", FamilyChoice::kAny,
                                             std::chrono::steady_clock::now(), [] { return true; });
  EXPECT_EQ(v4.end, LookupEnd::kFound);
  EXPECT_EQ(v4.address, ParseIpAddress("127.0.0.1"));
  const BoundedLookup refused = ResolveHostWithin(
      "::1", FamilyChoice::kIPv4Only, std::chrono::steady_clock::now(), [] { return true; });
  // A literal of the family that was not allowed is a final answer as well, and is not reported as
  // a lookup that was stopped or ran out of time.
  EXPECT_EQ(refused.end, LookupEnd::kNoAddress);
}

}  // namespace
}  // namespace quarnel
