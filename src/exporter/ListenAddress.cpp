#include "exporter/ListenAddress.h"

#include "probe/IpAddress.h"

namespace quarnel::exporter {
namespace {

bool ValidPort(std::string_view port) {
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != port.npos)
    return false;
  const int value = std::stoi(std::string(port));
  return value >= 1 && value <= 65535;
}

}  // namespace

std::optional<std::string> CivetListeningPorts(std::string_view address) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos)
    return std::nullopt;
  std::string_view host = address.substr(0, colon);
  const std::string_view port = address.substr(colon + 1);
  if (!ValidPort(port))
    return std::nullopt;
  if (host.empty())
    return "+" + std::string(port);
  if (host == "localhost")
    return "127.0.0.1:" + std::string(port);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    const std::optional<IpAddress> parsed = ParseIpAddress(host);
    if (!parsed || !parsed->IsV6() || parsed->scope_id != 0)
      return std::nullopt;
    return "[" + parsed->ToString() + "]:" + std::string(port);
  }
  // A dotted quad written out in full: civetweb reads nothing else.
  const std::optional<IpAddress> parsed = ParseIpAddress(host);
  if (!parsed || !parsed->IsV4() || parsed->ToString() != host)
    return std::nullopt;
  return std::string(host) + ":" + std::string(port);
}

}  // namespace quarnel::exporter
