/*
 * Turns the text of a listen address into a numeric host and a port, or into nothing. The port is
 * checked first; the host then goes through the empty, localhost, bracketed IPv6 and IPv4 cases in
 * that order.
 */
#include "exporter/ListenAddress.h"

#include "probe/address/IpAddress.h"
#include "rules/IntegerText.h"

namespace quarnel::exporter {
namespace {

std::optional<int> Port(std::string_view text) {
  // At most five digits keep std::stoi from throwing on overflow: 99999 still fits an int, and the
  // range check below turns it down.
  if (!IsDecimalDigits(text) || text.size() > 5)
    return std::nullopt;
  const int value = std::stoi(std::string(text));
  if (value < 1 || value > 65535)
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  // The last colon splits, so "[::1]:80" gives the port 80 and the host "[::1]".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos)
    return std::nullopt;
  const std::optional<int> port = Port(text.substr(colon + 1));
  if (!port)
    return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.empty())
    return ListenAddress{"", *port};
  if (host == "localhost")
    return ListenAddress{"127.0.0.1", *port};
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::optional<IpAddress> parsed = ParseIpAddress(host.substr(1, host.size() - 2));
    if (!parsed || !parsed->IsV6() || parsed->scope_id != 0)
      return std::nullopt;
    return ListenAddress{parsed->ToString(), *port};
  }
  // A dotted quad written out in full, nothing that inet_aton would also read.
  const std::optional<IpAddress> parsed = ParseIpAddress(host);
  if (!parsed || !parsed->IsV4() || parsed->ToString() != host)
    return std::nullopt;
  return ListenAddress{std::string(host), *port};
}

}  // namespace quarnel::exporter
