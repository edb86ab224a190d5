// Host lookup for texts that need no name server: the tests never ask one.
#include "probe/ip_misc.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace quarnel {
namespace {

TEST(ResolveHostAddress, DottedAddressesAreTheirOwnAddressInNetworkOrder) {
  EXPECT_EQ(ResolveHostAddress("198.18.2.2"), inet_addr("198.18.2.2"));
  const std::uint32_t address = ResolveHostAddress("1.2.3.4");
  unsigned char octets[4];
  std::memcpy(octets, &address, 4);
  EXPECT_EQ(octets[0], 1);
  EXPECT_EQ(octets[3], 4);
  // The all-ones address is a valid text, and equals the failure value.
  EXPECT_EQ(ResolveHostAddress("255.255.255.255"), INADDR_NONE_VALUE);
}

TEST(ResolveHostAddress, LocalhostComesFromTheHostsFile) {
  EXPECT_EQ(ResolveHostAddress("localhost"), inet_addr("127.0.0.1"));
}

TEST(ResolveHostAddress, TextsNoResolverShouldSeeGiveTheFailureValue) {
  using namespace std::string_literals;
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"empty", ""},
      {"embedded NUL after a valid address", "127.0.0.1\0.evil"s},
      {"embedded NUL before a valid name", "\0localhost"s},
      {"longer than any host name", std::string(255, 'a')},
      {"far longer", std::string(100000, '1')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ResolveHostAddress(c.text), INADDR_NONE_VALUE);
  }
}

}  // namespace
}  // namespace quarnel
