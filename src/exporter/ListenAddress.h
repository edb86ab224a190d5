// --web.listen-address as Prometheus' exporters take it: "HOST:PORT",
// ":PORT" for every address, "[IPV6]:PORT".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::exporter {

struct ListenAddress {
  // A numeric address to bind, IPv4 dotted or IPv6 without brackets; empty
  // for every address of both families.
  std::string host;
  int port = 0;
};

// Nothing for a text that is none of the forms, whose port is not 1 to
// 65535, or whose host is a name (only "localhost" is taken, as 127.0.0.1):
// an exporter's address is not left to a resolver.
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

}  // namespace quarnel::exporter
