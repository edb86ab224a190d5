/*
 * Turns a path report into a JSON object and that object into text. ReportJsonObject() fills it
 * key by key, with small helpers that turn enumerators into fixed words and unknown values into
 * null; ReportJson() hands the result to JsonText(), and a caller that wants to add keys can take
 * the two steps itself. ordered_json keeps keys in the order of their first assignment, so the
 * order of the statements is the order of the output.
 */
#include <nlohmann/json.hpp>

#include <algorithm>

#include "path/PathAdvice.h"
#include "pathtext/AdviceCommands.h"
#include "pathtext/PathJsonObject.h"
#include "pathtext/PathText.h"
#include "pathtext/ProbeTable.h"

namespace quarnel::pathtext {
namespace {

using nlohmann::ordered_json;
using path::Hop;
using path::PathReport;

// These words are part of the output format, so changing one changes what readers of the JSON see.
// The switch has no default, which lets a compiler warn about an unhandled enumerator; the return
// after it covers a value outside the enumeration.
std::string RoleName(path::HopRole role) {
  switch (role) {
    case path::HopRole::kRouter:
      return "router";
    case path::HopRole::kNarrowing:
      return "narrowing";
    case path::HopRole::kBlackHole:
      return "black-hole";
    case path::HopRole::kDestination:
      return "destination";
  }
  return "router";
}

std::string ReasonName(path::NoAnswerReason reason) {
  switch (reason) {
    case path::NoAnswerReason::kNone:
      return "none";
    case path::NoAnswerReason::kSilent:
      return "silent";
    case path::NoAnswerReason::kUnreachable:
      return "unreachable";
    case path::NoAnswerReason::kTimeExceeded:
      return "time-exceeded";
    case path::NoAnswerReason::kNoSocket:
      return "no-socket";
    case path::NoAnswerReason::kRefused:
      return "refused";
    case path::NoAnswerReason::kLocalError:
      return "local-error";
  }
  return "none";
}

// Zero stands for "not known" in the report; JSON says null.
ordered_json Known(std::uint32_t value) {
  return value == 0 ? ordered_json(nullptr) : ordered_json(value);
}

ordered_json Address(const std::optional<IpAddress>& address) {
  return address ? ordered_json(address->ToString()) : ordered_json(nullptr);
}

// Shared by `narrowing`, `several_ways` and `hops`, so a hop has the same keys in each of them. A
// null `mtu` means no figure is known; `mtu_unreported` is a separate flag beside it.
ordered_json HopObject(const Hop& hop) {
  ordered_json object;
  object["ttl"] = Known(hop.ttl);
  object["address"] = Address(hop.address);
  object["mtu"] = Known(hop.mtu);
  object["role"] = RoleName(hop.role);
  object["mtu_unreported"] = hop.mtu_unreported;
  return object;
}

// Dividing as a double keeps the microseconds as a fraction: 1234 us gives 1.234, where integer
// division would give 1.
double Ms(std::chrono::microseconds time) {
  return static_cast<double>(time.count()) / 1000.0;
}

// Every probe that reached the wire, in the order they were sent.
ordered_json ProbeList(const PathReport& report) {
  ordered_json probes = ordered_json::array();
  for (const path::ProbeRecord& probe : report.probes) {
    // Records that never left this host are skipped, so the array can be shorter than
    // `report.probes` and their indexes need not agree.
    if (!probe.sent)
      continue;
    ordered_json object;
    object["size"] = probe.packet_size;
    object["payload"] = probe.payload_size;
    object["ttl"] = probe.ttl;
    object["dont_fragment"] = probe.dont_fragment;
    object["purpose"] = pathtext::PurposeName(probe.purpose);
    object["outcome"] = pathtext::OutcomeName(probe);
    // Two conditions guard the time: the probe must have drawn an answer, and a zero duration
    // counts as not measured, so it becomes null rather than 0 ms.
    object["round_trip_ms"] = DrewAnswer(probe) && probe.round_trip.count() > 0
                                  ? ordered_json(Ms(probe.round_trip))
                                  : ordered_json(nullptr);
    object["replier"] = Address(probe.from);
    object["hop"] = Known(probe.hop);
    object["next_hop_mtu"] = Known(probe.next_hop_mtu);
    // Written even when zero, unlike the two other times in the object, where zero becomes null.
    object["sent_ms"] = Ms(probe.sent_at);
    object["late_ms"] =
        probe.late_answer.count() > 0 ? ordered_json(Ms(probe.late_answer)) : ordered_json(nullptr);
    probes.push_back(object);
  }
  return probes;
}

}  // namespace

ordered_json ReportJsonObject(const PathReport& report) {
  const path::Verdict& verdict = report.verdict;
  const AddressFamily family = report.request.address.family;
  ordered_json json;
  json["version"] = kJsonVersion;
  json["target"] = report.request.host;
  json["address"] = report.request.address.ToString();
  json["family"] = family == AddressFamily::kIPv4 ? "ipv4" : "ipv6";
  json["verdict"] = VerdictName(verdict.kind);
  json["mtu"] = Known(verdict.mtu);
  const path::Advice advice = path::AdviceFor(verdict.mtu, family);
  const bool advised = Advised(verdict);
  // An MSS below the smallest one is passed on as 0, which Known() turns into null: a reader gets
  // a usable value or none.
  json["mss"] = Known(advised && advice.tcp_mss >= path::kSmallestMss ? advice.tcp_mss : 0);
  json["confirmed"] = verdict.confirmed;
  // What carried the probes at the end (what confirmed the MTU, where one
  // is), and every protocol the run tried.
  json["protocol"] = std::string(ProtocolName(verdict.carrier.protocol));
  json["port"] = Known(verdict.carrier.port);
  ordered_json tried = ordered_json::array();
  for (const path::ProbeCarrier& carrier : verdict.tried) {
    ordered_json object;
    object["protocol"] = std::string(ProtocolName(carrier.protocol));
    object["port"] = Known(carrier.port);
    // Tells a protocol that went out from one this host could not send; both stay in the list.
    object["sent"] =
        std::find(verdict.unsent.begin(), verdict.unsent.end(), carrier) == verdict.unsent.end();
    tried.push_back(object);
  }
  json["protocols_tried"] = tried;
  // How long the destination left the protocols before `protocol`
  // unanswered: a later one went out beside them long before their timeout.
  json["others_unanswered_ms"] = Known(static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(verdict.others_unanswered_for)
          .count()));
  // A stopped run's sizes, as its text gives them: what the search had.
  const bool stopped = verdict.kind == path::VerdictKind::kStopped;
  json["largest_passing"] = Known(stopped ? report.passing : verdict.largest_passing);
  json["smallest_failing"] = Known(stopped ? report.failing : verdict.smallest_failing);
  json["header_bytes"] = EchoHeaderBytes(family);
  // For a pending or stopped run this is the narrowest report among the hops so far, not the
  // verdict's own field.
  const std::optional<Hop> narrowing = NarrowingOf(report);
  json["narrowing"] = narrowing ? HopObject(*narrowing) : ordered_json(nullptr);
  json["vanish_from_ttl"] = Known(verdict.vanish_from_ttl);
  json["beyond_last_router"] = verdict.beyond_last_router;
  // `several_ways` and `disproved_report` are written for every verdict, as null when they do not
  // apply. The loss figures and `no_answer` below exist only for their verdict kinds, so a reader
  // has to test for those keys.
  if (verdict.narrower_way) {
    ordered_json ways;
    ways["narrower"] = HopObject(*verdict.narrower_way);
    ways["wider_passing"] = Known(verdict.wider_way_passing);
    json["several_ways"] = ways;
  } else {
    json["several_ways"] = nullptr;
  }
  json["previous_mtu"] = Known(verdict.previous_mtu);
  json["out_of_budget"] = verdict.out_of_budget;
  if (verdict.disproved_report) {
    const path::DisprovedReport& wrong = *verdict.disproved_report;
    ordered_json disproved;
    disproved["ttl"] = Known(wrong.hop.ttl);
    disproved["address"] = Address(wrong.hop.address);
    disproved["reported_mtu"] = wrong.reported_mtu;
    disproved["passing"] = wrong.passing;
    json["disproved_report"] = disproved;
  } else {
    json["disproved_report"] = nullptr;
  }
  if (verdict.kind == path::VerdictKind::kSizeDependentLoss) {
    json["large_loss_size"] = verdict.large_loss_size;
    json["large_loss_percent"] = verdict.large_loss_percent;
    json["small_loss_percent"] = verdict.small_loss_percent;
  }
  if (verdict.kind == path::VerdictKind::kNoAnswer ||
      verdict.kind == path::VerdictKind::kUnreachable ||
      verdict.kind == path::VerdictKind::kCannotSend) {
    ordered_json why;
    why["reason"] = ReasonName(verdict.reason);
    why["reporter"] = Address(verdict.reporter);
    why["errno"] = verdict.error_number;
    json["no_answer"] = why;
  }
  ordered_json hops = ordered_json::array();
  for (const Hop& hop : report.hops) {
    // Plain routers are left out, so the array holds only the hops with another role and may be
    // empty.
    if (hop.role != path::HopRole::kRouter)
      hops.push_back(HopObject(hop));
  }
  json["hops"] = hops;
  ordered_json tunnels = ordered_json::array();
  if (advised) {
    for (const path::TunnelAdvice& tunnel : advice.tunnels) {
      ordered_json object;
      object["name"] = tunnel.name;
      object["overhead"] = tunnel.overhead;
      object["overhead_detail"] = tunnel.detail;
      // WireGuard has a floor of its own: under kSmallestWireGuardMtu its `mtu` becomes 0 and then
      // null, though name and overhead stay listed. The test goes by name, so this string has to
      // match the one in the advice.
      const bool runs = tunnel.name != "WireGuard" || tunnel.mtu >= path::kSmallestWireGuardMtu;
      object["mtu"] = Known(runs ? tunnel.mtu : 0);
      tunnels.push_back(object);
    }
  }
  json["tunnels"] = tunnels;
  ordered_json commands = ordered_json::array();
  for (const AdviceCommand& command : AdviceCommands(report)) {
    ordered_json object;
    object["kind"] = command.kind;
    object["text"] = command.text;
    object["where"] = command.where;
    commands.push_back(object);
  }
  json["advice"] = commands;
  json["interface_mtu"] = Known(report.interface_mtu);
  json["interface"] =
      report.interface_name.empty() ? ordered_json(nullptr) : ordered_json(report.interface_name);
  json["replier"] = Address(report.replier);
  json["round_trip_ms"] =
      report.round_trip.count() == 0 ? ordered_json(nullptr) : ordered_json(Ms(report.round_trip));
  // Counts go out as they are: 0 probes sent is a fact, not a gap, so they do not pass through
  // Known().
  json["probes_sent"] = report.probes_sent;
  json["probes_lost"] = report.probes_lost;
  json["duration_ms"] = Ms(report.duration);
  json["probes"] = ProbeList(report);
  return json;
}

std::string JsonText(const ordered_json& json) {
  // Invalid UTF-8 in the host text (it is the user's) must not stop the
  // output: it is replaced, not thrown over.
  return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ReportJson(const PathReport& report) {
  return JsonText(ReportJsonObject(report));
}

}  // namespace quarnel::pathtext
