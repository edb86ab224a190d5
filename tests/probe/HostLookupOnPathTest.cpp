// Host lookup of names that the test network's client knows from its own
// /etc/hosts: which family each choice gives, with no name server asked.
#include <gtest/gtest.h>

#include "TestPath.h"
#include "probe/address/HostLookup.h"
#include "probe/address/ip_misc.h"

namespace quarnel {
namespace {

using test_path::Variable;

class HostLookupOnPathTest : public test_path::OnTestPath {
 protected:
  void SetUp() override {
    OnTestPath::SetUp();
    if (!IsSkipped() && Variable("QUARNEL_SERVER6_NAME").empty())
      GTEST_SKIP() << "the test network has no hosts file for its client";
  }
};

TEST_F(HostLookupOnPathTest, EachChoiceGivesTheFamilyItAsksFor) {
  const std::string both = Variable("QUARNEL_SERVER_NAME");
  const std::string v4 = Variable("QUARNEL_SERVER4_NAME");
  const std::string v6 = Variable("QUARNEL_SERVER6_NAME");
  const std::string server = Variable("QUARNEL_SERVER");
  const std::string server6 = Variable("QUARNEL_SERVER6");
  const struct {
    std::string name;
    FamilyChoice choice;
    std::string expected;  // empty: nothing
  } cases[] = {
      {both, FamilyChoice::kAny, server},  // IPv4 first, as ever
      {both, FamilyChoice::kIPv4Only, server},
      {both, FamilyChoice::kIPv6Only, server6},
      {v6, FamilyChoice::kAny, server6},  // no IPv4 address: IPv6 serves
      {v6, FamilyChoice::kIPv6Only, server6},
      {v6, FamilyChoice::kIPv4Only, ""},
      {v4, FamilyChoice::kAny, server},
      {v4, FamilyChoice::kIPv6Only, ""},
      {"no-such-host.quarnel.test", FamilyChoice::kAny, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " choice " << int(c.choice));
    const std::optional<IpAddress> address = ResolveHost(c.name, c.choice);
    if (c.expected.empty()) {
      EXPECT_FALSE(address);
    } else {
      ASSERT_TRUE(address);
      EXPECT_EQ(address->ToString(), c.expected);
    }
  }
  // The IPv4 lookup of old is untouched: an IPv6-only name stays unresolved.
  EXPECT_EQ(ResolveHostAddress(v6), INADDR_NONE_VALUE);
  EXPECT_EQ(IpAddress::V4(ResolveHostAddress(both)).ToString(), server);
}

}  // namespace
}  // namespace quarnel
