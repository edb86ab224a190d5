#include "pathtext/AdviceCommands.h"

#include <algorithm>

#include "path/PathAdvice.h"

namespace quarnel::pathtext {
namespace {

// An interface name goes into a command line only when a shell reads it as
// it stands: letters, digits and the few marks that names use.
bool PlainName(const std::string& name) {
  // Linux allows interface names of at most 15 characters. The empty name needs its own test,
  // because all_of is true of an empty range.
  return !name.empty() && name.size() < 16 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
}

}  // namespace

bool Advised(const path::Verdict& verdict) {
  return verdict.mtu != 0 && !verdict.beyond_last_router &&
         verdict.kind != path::VerdictKind::kDestinationSilent;
}

std::vector<AdviceCommand> AdviceCommands(const path::PathReport& report) {
  const path::Verdict& verdict = report.verdict;
  if (!Advised(verdict))
    return {};
  const path::Advice advice = path::AdviceFor(verdict.mtu, report.request.address.family);
  const bool named = PlainName(report.interface_name);
  const std::string device = named ? report.interface_name : "IFACE";
  std::vector<AdviceCommand> commands;
  // An interface below the family's smallest link MTU would stop carrying
  // the family at all (IPv6 is turned off on it).
  const bool link_takes_it = verdict.mtu >= SmallestLinkMtu(report.request.address.family);
  if (link_takes_it && (report.interface_mtu == 0 || verdict.mtu < report.interface_mtu)) {
    commands.push_back({"interface-mtu",
                        "ip link set dev " + device + " mtu " + std::to_string(advice.mtu),
                        named ? "as root: the interface the probes left by, for every destination"
                              : "as root, for the interface the probes left by (IFACE: its name)"});
  }
  for (const path::TunnelAdvice& tunnel : advice.tunnels) {
    if (tunnel.name == "WireGuard" && tunnel.mtu >= path::kSmallestWireGuardMtu) {
      commands.push_back({"wireguard-mtu", "MTU = " + std::to_string(tunnel.mtu),
                          "in the [Interface] section of a wg-quick configuration"});
    }
  }
  if (advice.tcp_mss < path::kSmallestMss)
    return commands;
  commands.push_back(
      {"mss-clamp",
       "nft add rule inet filter forward " + (named ? "oifname " + device + " " : std::string()) +
           "tcp flags syn / syn,rst tcp option maxseg size set " + std::to_string(advice.tcp_mss),
       "as root on a router: clamps the TCP MSS of what it forwards (needs an "
       "inet table filter with a forward chain)"});
  return commands;
}

}  // namespace quarnel::pathtext
