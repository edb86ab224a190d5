// The Authorization header of HTTP basic authentication (RFC 7617):
// "Basic " and the base64 of "user:password".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::exporter {

struct BasicCredentials {
  std::string user;
  std::string password;
};

// Nothing for a header of another scheme, base64 that is not well formed,
// or a decoded text without ':'.
std::optional<BasicCredentials> ParseBasicAuthorization(std::string_view header);

}  // namespace quarnel::exporter
