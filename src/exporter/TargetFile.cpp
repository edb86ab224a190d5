#include "exporter/TargetFile.h"

#include <unordered_set>

#include "exporter/TextChecks.h"

namespace quarnel::exporter {
namespace {

constexpr std::string_view kBlanks = " \t\r\f\v";

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos)
    return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

TargetList ParseTargets(std::string_view text) {
  TargetList list;
  std::unordered_set<std::string> seen;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (!IsValidUtf8(line)) {
      list.bad_lines.push_back({number, BadLineReason::kNotUtf8});
      continue;
    }
    line = Trimmed(line.substr(0, line.find('#')));
    if (line.empty())
      continue;
    const std::size_t blank = line.find_first_of(kBlanks);
    const std::string_view host = line.substr(0, blank);
    const std::string_view probes =
        blank == std::string_view::npos ? std::string_view() : Trimmed(line.substr(blank));
    if (probes.find_first_of(kBlanks) != std::string_view::npos) {
      list.bad_lines.push_back({number, BadLineReason::kManyWords});
      continue;
    }
    if (!IsHostOrAddress(host)) {
      list.bad_lines.push_back({number, BadLineReason::kNotAHost});
      continue;
    }
    const std::optional<ProbeChoice> choice =
        probes.empty() ? std::optional(ProbeChoice{}) : ReadProbeChoice(probes);
    if (!choice) {
      list.bad_lines.push_back({number, BadLineReason::kNoProbes});
      continue;
    }
    std::string entry = TargetEntry({std::string(host), *choice});
    if (seen.insert(entry).second)
      list.hosts.push_back(std::move(entry));
  }
  return list;
}

std::string TargetEntry(const Target& target) {
  const std::string probes = ProbeChoiceText(target.choice);
  return probes.empty() ? target.host : target.host + " " + probes;
}

Target ReadTargetEntry(std::string_view entry) {
  const std::size_t blank = entry.find(' ');
  Target target{std::string(entry.substr(0, blank)), {}};
  if (blank != std::string_view::npos)
    target.choice = ReadProbeChoice(entry.substr(blank + 1)).value_or(ProbeChoice{});
  return target;
}

const char* BadLineText(BadLineReason reason) {
  switch (reason) {
    case BadLineReason::kNotUtf8:
      return "not valid UTF-8";
    case BadLineReason::kManyWords:
      return "more than two words: one host a line, and what it is probed with";
    case BadLineReason::kNoProbes:
      return "names no probes: icmp, udp, tcp, udp:PORT, tcp:PORT or port:PORT";
    case BadLineReason::kNotAHost:
      return "no host name or address";
  }
  return "left out";
}

}  // namespace quarnel::exporter
