/*
 * Turns the text that names a probe choice into a ProbeChoice and back. Both readers go through
 * the same protocol and port checks, so a single word and a pair of request parameters accept the
 * same protocols and ports. Input that fails a check gives nothing, not a partial choice.
 */
#include "exporter/ProbeChoice.h"

namespace quarnel::exporter {
namespace {

// A port of 1 to 65535 in decimal digits alone, at most five of them.
std::optional<std::uint16_t> ReadPort(std::string_view text) {
  // Five digits at most keep the sum below 100000, so it cannot overflow before the range check;
  // "00080" reads as 80, "000080" is refused.
  if (text.empty() || text.size() > 5) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<ProbeChoice> Choice(std::string_view protocol_text,
                                  std::optional<std::string_view> port_text) {
  const std::optional<ProbeProtocol> protocol = ProtocolNamed(protocol_text);
  if (!protocol) {
    return std::nullopt;
  }
  ProbeChoice choice{protocol, 0};
  if (port_text) {
    const std::optional<std::uint16_t> port = ReadPort(*port_text);
    // Port text that is present but empty fails here, so "udp:" is refused rather than read as
    // "udp".
    if (!port || *protocol == ProbeProtocol::kIcmp) {
      return std::nullopt;
    }
    choice.port = *port;
  }
  return choice;
}

}  // namespace

std::optional<ProbeChoice> ReadProbeChoice(std::string_view word) {
  constexpr std::string_view kPortOnly = "port:";
  if (word.starts_with(kPortOnly)) {
    const std::optional<std::uint16_t> port = ReadPort(word.substr(kPortOnly.size()));
    return port ? std::optional(ProbeChoice{std::nullopt, *port}) : std::nullopt;
  }
  // The first colon splits the word: "udp:5:3" leaves "5:3" as the port, which ReadPort refuses
  // for its colon.
  const std::size_t colon = word.find(':');
  if (colon == std::string_view::npos) {
    return Choice(word, std::nullopt);
  }
  return Choice(word.substr(0, colon), word.substr(colon + 1));
}

std::optional<ProbeChoice> ReadProbeChoice(const std::optional<std::string>& protocol,
                                           const std::optional<std::string>& port) {
  if (!protocol) {
    // A port alone goes to UDP and TCP in the default order.
    if (!port) {
      return ProbeChoice{};
    }
    const std::optional<std::uint16_t> number = ReadPort(*port);
    return number ? std::optional(ProbeChoice{std::nullopt, *number}) : std::nullopt;
  }
  return Choice(*protocol, port ? std::optional<std::string_view>(*port) : std::nullopt);
}

std::string ProbeChoiceText(const ProbeChoice& choice) {
  std::string text = choice.protocol ? std::string(ProtocolName(*choice.protocol)) : "";
  if (choice.port != 0) {
    // Without a protocol the prefix is "port:", so port 8443 alone becomes "port:8443", which
    // ReadProbeChoice reads back.
    text += (text.empty() ? "port:" : ":") + std::to_string(choice.port);
  }
  return text;
}

}  // namespace quarnel::exporter
