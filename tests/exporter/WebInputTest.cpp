// What the exporter's HTTP side reads from outside: the web configuration,
// the Authorization header and a request's query; and the address ranges
// that /probe may send to.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "exporter/AddressRanges.h"
#include "exporter/BasicAuth.h"
#include "exporter/BasicAuthHeader.h"
#include "exporter/QueryText.h"
#include "exporter/WebConfig.h"

namespace quarnel::exporter {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The example that the documentation points to is one the exporter takes,
// and its hash is of the password it names.
TEST(WebConfig, TheExampleIsTakenWithItsPaths) {
  const ParsedWebConfig parsed =
      ParseWebConfig(ReadFile(QUARNEL_EXAMPLES_DIR "/web-config.yml"), "/etc/quarnel/");
  ASSERT_TRUE(parsed.config.has_value()) << parsed.error;
  const WebConfig& config = *parsed.config;
  ASSERT_TRUE(config.tls.has_value());
  EXPECT_EQ(config.tls->cert_file, "/etc/quarnel/exporter.crt");
  EXPECT_EQ(config.tls->client_ca_file, "/etc/quarnel/prometheus-ca.crt");
  EXPECT_EQ(config.tls->client_auth, ClientAuth::kRequireAndVerify);
  EXPECT_EQ(config.tls->min_version, TlsVersion::kTls12);
  ASSERT_EQ(config.headers.size(), 1u);
  EXPECT_EQ(config.headers[0].first, "Strict-Transport-Security");
  ASSERT_TRUE(config.basic_auth_users.contains("prometheus"));
  EXPECT_TRUE(BcryptMatches("change-me", config.basic_auth_users.at("prometheus")));
  EXPECT_FALSE(BcryptMatches("change-me!", config.basic_auth_users.at("prometheus")));
}

TEST(WebConfig, WhatCannotBeHonouredIsAnErrorNotIgnored) {
  const struct {
    const char* text;
    const char* said;
  } cases[] = {
      {"tls_server_config:\n  cert_file: a\n", "key_file is missing"},
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n  cipher_suites: [X]\n",
       "'cipher_suites' is not supported"},
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n  client_auth_type: "
       "RequireAndVerifyClientCert\n",
       "needs client_ca_file"},
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n  client_auth_type: Maybe\n",
       "unknown type 'Maybe'"},
      {"tls_server_config:\n  cert_file: a\n  key_file: b\n  min_version: TLS13\n  max_version: "
       "TLS12\n",
       "max_version is below min_version"},
      {"basic_auth_users:\n  prometheus: plain-text\n", "not a bcrypt hash"},
      {"basic_auth_user:\n  prometheus: x\n", "unknown key 'basic_auth_user'"},
      {"http_server_config:\n  headers:\n    Set-Cookie: a=b\n", "'Set-Cookie' may not be set"},
      {"tls_server_config: [", "not YAML"},
      {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[", "nested too deep"},
  };
  for (const auto& c : cases) {
    const ParsedWebConfig parsed = ParseWebConfig(c.text, "");
    EXPECT_FALSE(parsed.config.has_value()) << c.text;
    EXPECT_NE(parsed.error.find(c.said), std::string::npos) << c.text << " -> " << parsed.error;
  }
  // An empty file is plain HTTP without authentication.
  const ParsedWebConfig empty = ParseWebConfig("", "");
  ASSERT_TRUE(empty.config.has_value());
  EXPECT_FALSE(empty.config->tls.has_value());
  EXPECT_TRUE(empty.config->basic_auth_users.empty());
}

TEST(BasicAuthHeader, ReadsTheCredentialsAndNothingElse) {
  const auto credentials = ParseBasicAuthorization("Basic cHJvbWV0aGV1czpzM2M6cmV0");
  ASSERT_TRUE(credentials.has_value());
  EXPECT_EQ(credentials->user, "prometheus");
  EXPECT_EQ(credentials->password, "s3c:ret") << "the first ':' ends the user";
  EXPECT_TRUE(ParseBasicAuthorization("basic   dTpw").has_value());
  for (const char* wrong : {"", "Basic", "Basic ", "Bearer dTpw", "Basic dTpw!", "Basic dTp",
                            "Basic dXNlcg==", "Basic dTpx=="}) {
    EXPECT_FALSE(ParseBasicAuthorization(wrong).has_value()) << wrong;
  }
}

TEST(QueryText, DecodesTheFirstValue) {
  EXPECT_EQ(QueryParameter("target=vpn.example", "target"), "vpn.example");
  EXPECT_EQ(QueryParameter("module=x&target=2001%3Adb8%3A%3A1&target=b", "target"), "2001:db8::1");
  EXPECT_EQ(QueryParameter("target=a+b", "target"), "a b");
  EXPECT_EQ(QueryParameter("target", "target"), "");
  EXPECT_FALSE(QueryParameter("targets=x", "target").has_value());
  EXPECT_FALSE(QueryParameter("target=%zz", "target").has_value());
  EXPECT_FALSE(QueryParameter("target=%4", "target").has_value());
}

TEST(AddressRanges, AllowedUnlessDeniedAndNeverMulticast) {
  const auto range = [](const char* text) { return *ParseAddressRange(text); };
  const auto address = [](const char* text) { return *ParseIpAddress(text); };
  const AddressPolicy everything = AddressPolicy::Default();
  EXPECT_TRUE(everything.Allows(address("198.51.100.7")));
  EXPECT_TRUE(everything.Allows(address("2001:db8::1")));
  for (const char* never : {"224.0.0.1", "239.1.2.3", "255.255.255.255", "0.0.0.1", "ff02::1",
                            "::", "::ffff:224.0.0.1"})
    EXPECT_FALSE(everything.Allows(address(never))) << never;

  AddressPolicy some({range("198.51.100.0/24"), range("2001:db8::/32")},
                     {range("198.51.100.128/25")});
  EXPECT_TRUE(some.Allows(address("198.51.100.7")));
  EXPECT_TRUE(some.Allows(address("::ffff:198.51.100.7"))) << "as the IPv4 address it carries";
  EXPECT_FALSE(some.Allows(address("198.51.100.200"))) << "a denial wins";
  EXPECT_FALSE(some.Allows(address("198.51.101.1")));
  EXPECT_TRUE(some.Allows(address("2001:db8:ffff::1")));
  EXPECT_FALSE(some.Allows(address("2001:db9::1")));

  EXPECT_TRUE(range("10.0.0.0/8").Holds(address("10.255.0.1")));
  EXPECT_TRUE(range("198.51.100.7").Holds(address("198.51.100.7")));
  EXPECT_FALSE(range("198.51.100.7").Holds(address("198.51.100.8")));
  EXPECT_TRUE(range("0.0.0.0/0").Holds(address("203.0.113.1")));
  EXPECT_TRUE(range("2001:db8:8000::/33").Holds(address("2001:db8:8000::1")));
  EXPECT_FALSE(range("2001:db8:8000::/33").Holds(address("2001:db8:7fff::1")));
  for (const char* wrong : {"10.1.2.3/8", "10.0.0.0/33", "2001:db8::/129", "10.0.0.0/", "host/8",
                            "10.0.0.0/-1", "fe80::1%1/64"})
    EXPECT_FALSE(ParseAddressRange(wrong).has_value()) << wrong;
}

}  // namespace
}  // namespace quarnel::exporter
