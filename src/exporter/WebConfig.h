// --web.config.file: the web configuration file of Prometheus and its
// exporters (YAML), so that one file serves all of them alike:
//
//   tls_server_config:
//     cert_file: server.crt
//     key_file: server.key
//     client_auth_type: RequireAndVerifyClientCert   # mutual TLS
//     client_ca_file: clients-ca.crt
//     min_version: TLS12
//   http_server_config:
//     headers:
//       Strict-Transport-Security: max-age=31536000
//   basic_auth_users:
//     prometheus: $2y$10$...   # a bcrypt hash
//
// Relative paths are taken from the file's own folder. A key that this
// exporter does not know or does not implement is an error, never ignored:
// a security setting that is quietly dropped is worse than none.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::exporter {

enum class ClientAuth {
  kNone,              // NoClientCert
  kRequest,           // RequestClientCert: asked for, not required, not checked
  kRequireAny,        // RequireAnyClientCert: required, not checked
  kVerifyIfGiven,     // VerifyClientCertIfGiven
  kRequireAndVerify,  // RequireAndVerifyClientCert
};

enum class TlsVersion { kTls10, kTls11, kTls12, kTls13 };

struct TlsServerConfig {
  std::string cert_file;
  std::string key_file;
  ClientAuth client_auth = ClientAuth::kNone;
  std::string client_ca_file;  // empty: none
  TlsVersion min_version = TlsVersion::kTls12;
  std::optional<TlsVersion> max_version;
};

struct WebConfig {
  std::optional<TlsServerConfig> tls;
  // User name -> bcrypt hash. Empty: no authentication.
  std::map<std::string, std::string> basic_auth_users;
  // Headers added to every answer.
  std::vector<std::pair<std::string, std::string>> headers;
};

struct ParsedWebConfig {
  std::optional<WebConfig> config;
  std::string error;
};

// `folder`: where relative paths start ("" for the current folder).
ParsedWebConfig ParseWebConfig(std::string_view text, std::string_view folder);

// Whether `hash` is a bcrypt hash as crypt(3) writes it ($2a$, $2b$ or $2y$,
// a two-digit cost from 04 to 31, 53 characters of salt and hash).
bool IsBcryptHash(std::string_view hash);

}  // namespace quarnel::exporter
