/*
 * Turns probe records into rows of text cells and joins the rows into a tab-separated table. A
 * link-speed probe is first rewritten as an ordinary probe record, so both kinds pass through the
 * same cell code. The plain words in the table are derived from the hyphenated outcome names,
 * except for outcomes that have wording of their own.
 */
#include "pathtext/ProbeTable.h"

#include <algorithm>
#include <cstdio>

namespace quarnel::pathtext {

const ProbeRow& ProbeHeader() {
  // Built on the first call and kept, so the reference stays valid. The order must match the
  // indexes that ProbeCells fills.
  static const ProbeRow header{"Packet (bytes)", "Outcome", "Time (ms)", "Hop", "From"};
  return header;
}

bool DrewAnswer(const path::ProbeRecord& probe) {
  if (!probe.finished || probe.cancelled || !probe.sent)
    return false;
  switch (probe.outcome) {
    case EchoOutcomeKind::kReply:
    case EchoOutcomeKind::kTooBig:
    case EchoOutcomeKind::kTimeExceeded:
    case EchoOutcomeKind::kUnreachable:
    case EchoOutcomeKind::kParameterProblem:
      // What this host refused itself came from no one, and took no time.
      return !(probe.outcome == EchoOutcomeKind::kTooBig && probe.too_big_locally);
    case EchoOutcomeKind::kTimeout:
    case EchoOutcomeKind::kRefused:
    case EchoOutcomeKind::kLocalError:
      break;
  }
  // Timeouts, refusals and local errors end here.
  return false;
}

std::string OutcomeName(const path::ProbeRecord& probe) {
  // Tested before finished, so that a probe cancelled while still unfinished reads "cancelled" and
  // not "waiting".
  if (probe.cancelled)
    return "cancelled";
  if (!probe.finished)
    return "waiting";
  switch (probe.outcome) {
    case EchoOutcomeKind::kReply:
      return "reply";
    case EchoOutcomeKind::kTooBig:
      return probe.too_big_locally ? "too-big-locally" : "too-big";
    case EchoOutcomeKind::kTimeExceeded:
      return "time-exceeded";
    case EchoOutcomeKind::kUnreachable:
      return "unreachable";
    case EchoOutcomeKind::kParameterProblem:
      return "parameter-problem";
    case EchoOutcomeKind::kTimeout:
      return "timeout";
    case EchoOutcomeKind::kRefused:
      return "refused";
    case EchoOutcomeKind::kLocalError:
      return "local-error";
  }
  // Reached only by a value outside the enumerators above.
  return "timeout";
}

std::string PurposeName(path::ProbePurpose purpose) {
  switch (purpose) {
    case path::ProbePurpose::kReachability:
      return "reachability";
    case path::ProbePurpose::kSize:
      return "size";
    case path::ProbePurpose::kConfirm:
      return "confirm";
    case path::ProbePurpose::kControl:
      return "control";
    case path::ProbePurpose::kHop:
      return "hop";
    case path::ProbePurpose::kHopSize:
      return "hop-size";
    case path::ProbePurpose::kLinkSpeed:
      return "link-speed";
  }
  return "size";
}

namespace {

// The table's words: the JSON's names in plain words, and what a router
// said of the size.
std::string OutcomeWords(const path::ProbeRecord& probe) {
  // A waiting or cancelled probe skips the switch, since its outcome says nothing yet; OutcomeName
  // words it below.
  if (probe.finished && !probe.cancelled) {
    switch (probe.outcome) {
      case EchoOutcomeKind::kTooBig:
        if (probe.too_big_locally)
          return "too big for this host's link";
        // An MTU of 0 means none was told; 1400 gives "too big, next hop 1400 bytes".
        return probe.next_hop_mtu != 0
                   ? "too big, next hop " + std::to_string(probe.next_hop_mtu) + " bytes"
                   : "too big";
      case EchoOutcomeKind::kTimeout:
        return "no answer";
      case EchoOutcomeKind::kLocalError:
        return "send failed";
      default:
        break;
    }
  }
  std::string words = OutcomeName(probe);
  // For example, "time-exceeded" becomes "time exceeded".
  std::replace(words.begin(), words.end(), '-', ' ');
  return words;
}

}  // namespace

ProbeRow ProbeCells(const path::ProbeRecord& probe) {
  // The cells start as empty strings, so one that is not filled below stays blank but keeps its
  // column.
  ProbeRow row;
  row[0] = std::to_string(probe.packet_size);
  if (!probe.dont_fragment)
    row[0] += " (may fragment)";
  row[1] = OutcomeWords(probe);
  // A zero round trip leaves the cell empty even when an answer came.
  if (DrewAnswer(probe) && probe.round_trip.count() > 0) {
    char time[32];
    // The count is divided by 1000 to give milliseconds: 12345 prints as "12.345".
    std::snprintf(time, sizeof time, "%.3f",
                  static_cast<double>(probe.round_trip.count()) / 1000.0);
    row[2] = time;
  }
  // A recorded hop wins. Without one, a time-exceeded answer came from where the TTL ran out, so a
  // probe sent with TTL 3 shows hop 3.
  if (probe.hop != 0)
    row[3] = std::to_string(probe.hop);
  else if (probe.finished && probe.outcome == EchoOutcomeKind::kTimeExceeded)
    row[3] = std::to_string(probe.ttl);
  if (probe.from)
    row[4] = probe.from->ToString();
  return row;
}

ProbeRow SpeedProbeCells(const path::SpeedProbe& probe, const path::LinkSpeedReport& speeds) {
  path::ProbeRecord record;
  record.packet_size = probe.packet_size;
  record.dont_fragment = true;
  record.ttl = probe.ttl;
  record.finished = probe.finished;
  // While the measurement is still running, an unfinished probe is not cancelled and reads
  // "waiting".
  record.cancelled = !probe.finished && (speeds.phase == path::SpeedPhase::kDone ||
                                         speeds.phase == path::SpeedPhase::kStopped);
  record.outcome = probe.outcome;
  record.round_trip = probe.round_trip;
  record.from = probe.from;
  // A reply comes from the destination, so its hop is the destination's; a time-exceeded probe
  // relies on the TTL copied above.
  if (probe.finished && probe.outcome == EchoOutcomeKind::kReply)
    record.hop = speeds.destination_ttl;
  return ProbeCells(record);
}

std::string TabLine(const ProbeRow& row) {
  std::string line;
  for (std::size_t i = 0; i < row.size(); ++i) {
    // The tab goes before each cell but the first, so empty cells still hold their columns.
    if (i != 0)
      line += '\t';
    line += row[i];
  }
  return line;
}

std::string ProbeTable(const path::PathReport& report) {
  // A report without probes gives the header line alone.
  std::string table = TabLine(ProbeHeader()) + '\n';
  for (const path::ProbeRecord& probe : report.probes)
    table += TabLine(ProbeCells(probe)) + '\n';
  return table;
}

std::string ProbeTable(const path::PathReport& report, const path::LinkSpeedReport& speeds) {
  std::string table = ProbeTable(report);
  // These rows continue the same table, with no second header.
  for (const path::SpeedProbe& probe : speeds.probes)
    table += TabLine(SpeedProbeCells(probe, speeds)) + '\n';
  return table;
}

}  // namespace quarnel::pathtext
