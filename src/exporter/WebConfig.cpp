/*
 * Turns the YAML text of a web configuration into settings or a single error text. ParseWebConfig
 * tests size and bracket nesting before the YAML parser sees the text, then hands the parts to
 * helpers. These report trouble by throwing ConfigError, which ParseWebConfig turns into the error
 * of its result, so the first problem found ends the work and no half-filled configuration comes
 * back. Unknown keys are errors too, so that a misspelt setting does not pass unnoticed.
 */
#include "exporter/WebConfig.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <array>
#include <set>

namespace quarnel::exporter {
namespace {

// A web configuration is a few lines; anything far larger is no such file.
constexpr std::size_t kLargestText = 1 << 20;
// Deeper flow nesting than this is no web configuration either, and would
// only cost the YAML parser stack.
constexpr int kDeepestNesting = 32;

// Carries a helper's message up to ParseWebConfig. It does not derive from std::exception, so it
// needs the handler of its own there.
struct ConfigError {
  std::string what;
};

// The 33rd bracket open at once refuses the text. Brackets count wherever they stand, in quotes
// and comments too. A closing one at depth 0 is ignored, so that it cannot offset an opening one
// that comes later.
bool NestsTooDeep(std::string_view text) {
  int depth = 0;
  for (const char c : text) {
    if (c == '[' || c == '{') {
      if (++depth > kDeepestNesting)
        return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// Makes a relative path start from `folder`: "cert.pem" with "/etc/web" becomes
// "/etc/web/cert.pem". An empty path stays empty, which the checks for missing files in Tls rely
// on.
std::string Joined(std::string_view folder, const std::string& path) {
  if (path.empty() || path.front() == '/' || folder.empty())
    return path;
  std::string joined(folder);
  if (joined.back() != '/')
    joined += '/';
  return joined + path;
}

// An absent key, a null and an empty string all come back as empty text, so callers cannot tell
// them apart and have to treat empty as not set.
std::string Scalar(const YAML::Node& node, const std::string& key) {
  // A key that is not there gives a node that is not even defined.
  if (!node.IsDefined() || node.IsNull())
    return {};
  if (!node.IsScalar())
    throw ConfigError{key + ": takes a single value"};
  return node.Scalar();
}

// Compares the text as written, so other YAML spellings such as yes or True are refused. An absent
// or empty value counts as false.
bool Boolean(const YAML::Node& node, const std::string& key) {
  const std::string value = Scalar(node, key);
  if (value == "true")
    return true;
  if (value == "false" || value.empty())
    return false;
  throw ConfigError{key + ": takes true or false, got '" + value + "'"};
}

void OnlyKnownKeys(const YAML::Node& map, const std::string& where,
                   const std::set<std::string>& known) {
  if (!map.IsMap())
    throw ConfigError{where + ": takes a mapping of keys to values"};
  for (const auto& entry : map) {
    // A key that is itself a list or mapping becomes "?", which is in none of the known sets, and
    // so is refused like an unknown one.
    const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : std::string("?");
    if (!known.contains(key))
      throw ConfigError{where + ": unknown key '" + key + "'"};
  }
}

// An empty value is an error here, not a default. Tls therefore calls this only when the key is
// present, and otherwise leaves the member as TlsServerConfig initialises it.
TlsVersion Version(const YAML::Node& node, const std::string& key) {
  static const std::array<std::pair<const char*, TlsVersion>, 4> kNames{
      {{"TLS10", TlsVersion::kTls10},
       {"TLS11", TlsVersion::kTls11},
       {"TLS12", TlsVersion::kTls12},
       {"TLS13", TlsVersion::kTls13}}};
  const std::string value = Scalar(node, key);
  for (const auto& [name, version] : kNames) {
    if (value == name)
      return version;
  }
  throw ConfigError{key + ": takes TLS10, TLS11, TLS12 or TLS13, got '" + value + "'"};
}

ClientAuth ClientAuthType(const YAML::Node& node) {
  static const std::array<std::pair<const char*, ClientAuth>, 5> kNames{
      {{"NoClientCert", ClientAuth::kNone},
       {"RequestClientCert", ClientAuth::kRequest},
       {"RequireAnyClientCert", ClientAuth::kRequireAny},
       {"VerifyClientCertIfGiven", ClientAuth::kVerifyIfGiven},
       {"RequireAndVerifyClientCert", ClientAuth::kRequireAndVerify}}};
  // Matched exactly, case included; an absent or empty type means that clients are not asked for a
  // certificate.
  const std::string value = Scalar(node, "client_auth_type");
  if (value.empty())
    return ClientAuth::kNone;
  for (const auto& [name, auth] : kNames) {
    if (value == name)
      return auth;
  }
  throw ConfigError{"client_auth_type: unknown type '" + value + "'"};
}

TlsServerConfig Tls(const YAML::Node& node, std::string_view folder) {
  // The keys of the format that this exporter does not implement are named
  // apart, so that the error says so rather than call them unknown.
  static const std::set<std::string> kUnsupported{
      "cert", "key", "client_ca", "cipher_suites", "curve_preferences", "client_allowed_sans"};
  // Has to run before OnlyKnownKeys, which would report these keys as unknown. A node that is no
  // mapping is left for that call to refuse.
  if (node.IsMap()) {
    for (const auto& entry : node) {
      if (entry.first.IsScalar() && kUnsupported.contains(entry.first.Scalar()))
        throw ConfigError{"tls_server_config: '" + entry.first.Scalar() +
                          "' is not supported by quarnel-exporter"};
    }
  }
  OnlyKnownKeys(node, "tls_server_config",
                {"cert_file", "key_file", "client_auth_type", "client_ca_file", "min_version",
                 "max_version", "prefer_server_cipher_suites"});
  TlsServerConfig tls;
  tls.cert_file = Joined(folder, Scalar(node["cert_file"], "cert_file"));
  tls.key_file = Joined(folder, Scalar(node["key_file"], "key_file"));
  if (tls.cert_file.empty())
    throw ConfigError{"tls_server_config: cert_file is missing"};
  if (tls.key_file.empty())
    throw ConfigError{"tls_server_config: key_file is missing"};
  tls.client_auth = ClientAuthType(node["client_auth_type"]);
  tls.client_ca_file = Joined(folder, Scalar(node["client_ca_file"], "client_ca_file"));
  // The next two checks keep the type and the CA file consistent: verifying needs a CA to check
  // against, and a CA without any request for certificates would have no effect. The two types
  // that ask without verifying are accepted with or without a CA file.
  const bool verifies = tls.client_auth == ClientAuth::kVerifyIfGiven ||
                        tls.client_auth == ClientAuth::kRequireAndVerify;
  if (verifies && tls.client_ca_file.empty())
    throw ConfigError{
        "tls_server_config: client_auth_type verifies client certificates, which "
        "needs client_ca_file"};
  if (!tls.client_ca_file.empty() && tls.client_auth == ClientAuth::kNone)
    throw ConfigError{
        "tls_server_config: client_ca_file is set but client_auth_type does not "
        "ask for client certificates"};
  if (node["min_version"])
    tls.min_version = Version(node["min_version"], "min_version");
  if (node["max_version"])
    tls.max_version = Version(node["max_version"], "max_version");
  // Relies on the TlsVersion enumerators standing in ascending order. Equal bounds are allowed and
  // pin a single version; TLS13 as minimum with TLS12 as maximum is refused.
  if (tls.max_version && *tls.max_version < tls.min_version)
    throw ConfigError{"tls_server_config: max_version is below min_version"};
  // The value is checked for being true or false and then dropped, so the key is accepted but
  // changes nothing in the result.
  if (node["prefer_server_cipher_suites"])
    Boolean(node["prefer_server_cipher_suites"], "prefer_server_cipher_suites");
  return tls;
}

std::vector<std::pair<std::string, std::string>> Headers(const YAML::Node& node) {
  // The headers that the format allows to be set, in their usual spelling.
  static const std::array<const char*, 5> kAllowed{"Strict-Transport-Security", "X-Frame-Options",
                                                   "X-Content-Type-Options", "X-XSS-Protection",
                                                   "Content-Security-Policy"};
  std::vector<std::pair<std::string, std::string>> headers;
  if (!node || node.IsNull())
    return headers;
  if (!node.IsMap())
    throw ConfigError{"http_server_config: headers: takes a mapping of names to values"};
  for (const auto& entry : node) {
    const std::string name = Scalar(entry.first, "headers");
    // Ignores case but needs the whole name to match: "x-frame-options" is found and stored below
    // as "X-Frame-Options", while "X-Frame" matches nothing.
    const auto allowed = std::find_if(kAllowed.begin(), kAllowed.end(), [&name](const char* one) {
      return std::equal(name.begin(), name.end(), one, one + std::char_traits<char>::length(one),
                        [](char a, char b) { return std::tolower(a) == std::tolower(b); });
    });
    if (allowed == kAllowed.end())
      throw ConfigError{"http_server_config: headers: '" + name + "' may not be set"};
    const std::string value = Scalar(entry.second, name);
    // A line break would end the header early, and the rest of the value would be read as further
    // header lines.
    if (value.find_first_of("\r\n") != std::string::npos)
      throw ConfigError{"http_server_config: headers: " + name + ": a value of one line"};
    headers.emplace_back(*allowed, value);
  }
  return headers;
}

}  // namespace

// Checks the shape only: "$2y$10$" or the like, 7 characters, then 53 of bcrypt's own base64
// alphabet for salt and digest. The length is tested first, which makes the fixed indexes that
// follow valid.
bool IsBcryptHash(std::string_view hash) {
  constexpr std::string_view kAlphabet =
      "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  if (hash.size() != 60 || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' || hash[6] != '$')
    return false;
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y')
    return false;
  if (hash[4] < '0' || hash[4] > '3' || hash[5] < '0' || hash[5] > '9')
    return false;
  // The digits '1' and '2' give a cost of 12. The tests above still let 00 to 39 through, so the
  // range check has to drop 00 to 03 and 32 to 39.
  const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
  if (cost < 4 || cost > 31)
    return false;
  return hash.substr(7).find_first_not_of(kAlphabet) == std::string_view::npos;
}

ParsedWebConfig ParseWebConfig(std::string_view text, std::string_view folder) {
  if (text.size() > kLargestText)
    return {std::nullopt, "the file is larger than 1 MiB"};
  if (NestsTooDeep(text))
    return {std::nullopt, "nested too deep to be a web configuration"};
  // YAML::Exception derives from std::exception, so its handler must stand before the general one,
  // or the "not YAML" prefix would be lost.
  try {
    const YAML::Node root = YAML::Load(std::string(text));
    WebConfig config;
    if (root.IsNull())
      return {config, {}};  // an empty file: plain HTTP, no authentication
    OnlyKnownKeys(root, "web configuration",
                  {"tls_server_config", "http_server_config", "basic_auth_users"});
    // A section whose key is there without a value is null and is treated as if it were absent;
    // the same holds for the two sections below.
    if (const YAML::Node tls = root["tls_server_config"]; tls && !tls.IsNull())
      config.tls = Tls(tls, folder);
    if (const YAML::Node http = root["http_server_config"]; http && !http.IsNull()) {
      OnlyKnownKeys(http, "http_server_config", {"http2", "headers"});
      // Only HTTP/1.1 is served; http2 asks for it where the client can,
      // and without it every client still gets an answer.
      if (http["http2"])
        Boolean(http["http2"], "http2");
      config.headers = Headers(http["headers"]);
    }
    if (const YAML::Node users = root["basic_auth_users"]; users && !users.IsNull()) {
      if (!users.IsMap())
        throw ConfigError{"basic_auth_users: takes a mapping of user names to bcrypt hashes"};
      for (const auto& entry : users) {
        const std::string user = Scalar(entry.first, "basic_auth_users");
        const std::string hash = Scalar(entry.second, "basic_auth_users: " + user);
        // Basic authentication splits name and password at the first ':', so a name holding one
        // could never match.
        if (user.empty() || user.find(':') != std::string::npos)
          throw ConfigError{"basic_auth_users: a user name is empty or holds ':'"};
        // The message names the user but leaves out the value, which may be a password typed in
        // plain text.
        if (!IsBcryptHash(hash))
          throw ConfigError{"basic_auth_users: " + user +
                            ": the password is not a bcrypt hash ($2y$...)"};
        config.basic_auth_users[user] = hash;
      }
    }
    return {config, {}};
  } catch (const ConfigError& error) {
    return {std::nullopt, error.what};
  } catch (const YAML::Exception& error) {
    return {std::nullopt, std::string("not YAML: ") + error.what()};
  } catch (const std::exception& error) {
    return {std::nullopt, error.what()};
  }
}

}  // namespace quarnel::exporter
