// What a target is probed with, as a targets file's line or a /probe
// request names it: by default ICMP echoes and, where the host answers none,
// UDP and TCP in the same run; or one protocol alone ("icmp", "udp",
// "tcp"), UDP and TCP with a port of their own ("udp:53", "tcp:8443"), or
// the default order with a port for UDP and TCP ("port:8443").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "probe/packet/ProbeProtocol.h"

namespace quarnel::exporter {

struct ProbeChoice {
  std::optional<ProbeProtocol> protocol;  // empty: the default order
  std::uint16_t port = 0;                 // 0: the protocol's own

  bool operator==(const ProbeChoice&) const = default;
};

// The choice that `word` spells ("udp", "tcp:443", ...), or nothing for a
// word that is none (an unknown protocol, a port that is no number from 1
// to 65535, a port for echoes).
std::optional<ProbeChoice> ReadProbeChoice(std::string_view word);

// The choice from a /probe request's `protocol` and `port` parameters (either
// may be missing), or nothing when they name none.
std::optional<ProbeChoice> ReadProbeChoice(const std::optional<std::string>& protocol,
                                           const std::optional<std::string>& port);

// How a choice is written back: "udp:53", "tcp", "port:8443", "" for the
// default.
std::string ProbeChoiceText(const ProbeChoice& choice);

}  // namespace quarnel::exporter
