// --web.listen-address as Prometheus' exporters take it ("HOST:PORT",
// ":PORT" for every address, "[IPV6]:PORT"), in civetweb's terms.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarnel::exporter {

// civetweb's listening_ports value: "+PORT" (every IPv4 and IPv6 address)
// for ":PORT", "ADDRESS:PORT" or "[ADDRESS]:PORT" for one address; nothing
// for a text that is none of these, or whose port is not 1 to 65535. Names
// other than "localhost" are not looked up.
std::optional<std::string> CivetListeningPorts(std::string_view address);

}  // namespace quarnel::exporter
