// Host lookup for texts that need no name server: the tests never ask one.
#include "probe/address/ip_misc.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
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

// Whether /etc/hosts gives localhost as 127.0.0.1; without that entry the
// lookup would go to a name server, which these tests never ask.
bool HostsFileListsLocalhost() {
  std::ifstream hosts("/etc/hosts");
  std::string line;
  while (std::getline(hosts, line)) {
    std::istringstream fields(line.substr(0, line.find('#')));
    std::string address;
    std::string name;
    fields >> address;
    while (address == "127.0.0.1" && fields >> name) {
      if (name == "localhost")
        return true;
    }
  }
  return false;
}

TEST(ResolveHostAddress, LocalhostComesFromTheHostsFile) {
  if (!HostsFileListsLocalhost()) {
    GTEST_SKIP() << "/etc/hosts does not list localhost as 127.0.0.1";
  }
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
