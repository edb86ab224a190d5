/*
 * Writes a path report as plain text for people, either as a block of lines or as a single
 * progress line. ReportText() chooses by verdict kind: some kinds are handed to a helper that
 * returns the complete text, the others write their own opening and then share a tail of
 * corrections, carrier, advice and totals. The line helpers append to the stream they are given,
 * so the order of the calls is the order of the lines. NarrowingOf() and VerdictName() also serve
 * the JSON output.
 */
#include "pathtext/PathText.h"

#include <algorithm>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "path/DiagnosisTuning.h"
#include "path/PathAdvice.h"
#include "pathtext/AdviceCommands.h"

namespace quarnel::pathtext {
namespace {

using path::Hop;
using path::PathReport;
using path::Verdict;
using path::VerdictKind;

std::uint32_t Header(const PathReport& report) {
  return EchoHeaderBytes(report.request.address.family);
}

// An IP datagram size as the echo payload that makes it.
std::uint32_t Payload(const PathReport& report, std::uint32_t size) {
  // Sizes are unsigned, so a plain subtraction would wrap to a huge number for a size smaller than
  // the headers; such a size has payload 0.
  return size > Header(report) ? size - Header(report) : 0;
}

// A size that stands alone, with its unit and what it means to the
// echoes: "1400-byte packets (1372-byte payloads)".
std::string Sizes(const PathReport& report, std::uint32_t packet) {
  return std::to_string(packet) + "-byte packets (" + std::to_string(Payload(report, packet)) +
         "-byte payloads)";
}

std::string FamilyName(AddressFamily family) {
  return family == AddressFamily::kIPv4 ? "IPv4" : "IPv6";
}

// "fileserver.example.net (192.0.2.10)", or the address alone when that is
// what was typed.
std::string Target(const PathReport& report) {
  const std::string address = report.request.address.ToString();
  if (report.request.host.empty() || report.request.host == address)
    return address;
  return report.request.host + " (" + address + ")";
}

// Under 10 ms one decimal is kept; from there on the value is rounded to whole milliseconds by
// adding half of one before the division. 1234 us gives "1.2" and 12600 us gives "13". The choice
// is made on the unrounded value, so 9960 us still comes out as "10.0".
std::string Milliseconds(std::chrono::microseconds time) {
  const long long us = time.count();
  if (us < 10000) {
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(1);
    text << static_cast<double>(us) / 1000.0;
    return text.str();
  }
  return std::to_string((us + 500) / 1000);
}

// The result stands in the middle of a sentence, and callers add the clause after it. A TTL of 0
// means the distance is not known, and the text says so instead of printing hop 0.
std::string HopName(const Hop& hop) {
  const std::string address = hop.address ? hop.address->ToString() : "an unknown router";
  if (hop.ttl == 0)
    return address + " (its hop not found)";
  return "hop " + std::to_string(hop.ttl) + ", " + address;
}

// Expects a known, nonzero MTU. It ends early in two cases: before any tunnel advice when the
// silence lies past the last router, and before the commands when there are none or the reader is
// the window.
void AdviceLines(std::ostream& text, const PathReport& report, std::uint32_t mtu, Reader reader) {
  const path::Advice advice = path::AdviceFor(mtu, report.request.address.family);
  if (report.verdict.beyond_last_router) {
    // Echoes cannot tell a host that drops large echoes from a link that
    // drops large packets: nothing is advised that only one of them needs.
    text << "  if the link into it drops them, TCP stalls on full-size segments unless its MSS is "
            "clamped to "
         << advice.tcp_mss
         << " bytes;\n"
            "  a host that drops only large echoes still takes full-size TCP segments, and then "
            "nothing needs changing\n";
    return;
  }
  if (advice.tcp_mss >= path::kSmallestMss)
    text << "  TCP MSS " << advice.tcp_mss << " bytes";
  else
    text << "  no TCP MSS: the path carries less than TCP's smallest segment ("
         << path::kSmallestMss << " bytes) with its headers";
  // The first entry is taken to be the tunnel with the minimum MTU, so the list must not be empty
  // and its order matters. The loop over the other tunnels starts at 1 for that reason, while the
  // one over the overheads starts at 0 to cover them all.
  const path::TunnelAdvice& wireguard = advice.tunnels.front();
  if (wireguard.mtu >= path::kSmallestWireGuardMtu)
    text << "; a " << wireguard.name << " tunnel over this path: MTU " << wireguard.mtu
         << " bytes\n";
  else
    text << "; no " << wireguard.name << " tunnel over this path: it needs an MTU of "
         << path::kSmallestWireGuardMtu << " bytes inside\n";
  text << "  other tunnels:";
  for (std::size_t i = 1; i < advice.tunnels.size(); ++i) {
    text << (i == 1 ? " " : ", ") << advice.tunnels[i].name << ' ';
    if (advice.tunnels[i].mtu != 0)
      text << advice.tunnels[i].mtu;
    else
      text << "none";
  }
  text << " (overheads:";
  for (std::size_t i = 0; i < advice.tunnels.size(); ++i)
    text << (i == 0 ? " " : ", ") << advice.tunnels[i].name << ' ' << advice.tunnels[i].overhead;
  text << " bytes)\n";
  // The window shows the commands in a box of their own, to select and copy.
  const std::vector<AdviceCommand> commands = AdviceCommands(report);
  if (commands.empty() || reader == Reader::kWindow)
    return;
  text << "  to use it:\n";
  for (const AdviceCommand& command : commands)
    text << "    " << command.text << "    # " << command.where << '\n';
}

// `failing_word` completes the sentence about the failing size: a plain limit reads "do not", a
// black hole "vanish while small ones return". Without a passing size there is nothing to state
// and the line is left out.
void ConfirmedLine(std::ostream& text, const PathReport& report, const char* failing_word) {
  const Verdict& verdict = report.verdict;
  if (verdict.largest_passing == 0)
    return;
  const std::string pass = Sizes(report, verdict.largest_passing);
  // Nothing failed and the passing size is the largest an echo can have, so there is no larger one
  // to try and this is not called unconfirmed. It has to come before the next test, which would
  // match as well.
  if (verdict.smallest_failing == 0 &&
      verdict.largest_passing >= LargestEchoDatagram(report.request.address.family)) {
    text << "  " << pass << " pass with don't fragment set: the largest "
         << FamilyName(report.request.address.family) << " datagram\n";
    return;
  }
  if (verdict.smallest_failing == 0) {
    text << "  not confirmed: " << pass
         << " pass with don't fragment set; no larger size was seen to fail since\n";
    return;
  }
  text << "  " << (verdict.confirmed ? "confirmed" : "not confirmed") << ": " << pass
       << " pass with don't fragment set, " << Sizes(report, verdict.smallest_failing) << ' '
       << failing_word << '\n';
}

// Prints at most one explanation, so the order of the branches decides which. A black hole and an
// unreported MTU are tested before the plain narrowing, which would otherwise claim that the hop
// reported a next-hop MTU.
void WhereLine(std::ostream& text, const PathReport& report) {
  const Verdict& verdict = report.verdict;
  if (verdict.narrower_way) {
    text << "  some packets take a narrower way: " << HopName(*verdict.narrower_way)
         << ", reports next-hop MTU " << verdict.narrower_way->mtu << " bytes";
    if (verdict.wider_way_passing != 0)
      text << ", while " << verdict.wider_way_passing << "-byte packets pass on another way";
    text << "; the MTU to use is the narrowest\n";
  } else if (verdict.narrowing && verdict.narrowing->role == path::HopRole::kBlackHole) {
    text << "  narrowed at " << HopName(*verdict.narrowing)
         << ", which forwards no larger echoes and says nothing\n";
  } else if (verdict.narrowing && verdict.narrowing->mtu_unreported) {
    text << "  narrowed at " << HopName(*verdict.narrowing)
         << ", which refuses larger packets but names no next-hop MTU (the MTU is what the "
            "echoes show)\n";
  } else if (verdict.narrowing) {
    text << "  narrowed at " << HopName(*verdict.narrowing) << ", which reports next-hop MTU "
         << verdict.narrowing->mtu << " bytes\n";
  } else if (verdict.disproved_report) {
    // Said whatever else is known: the echoes overruled this report.
  } else if (verdict.smallest_failing == 0) {
    // Reached only without a disproved report. That one gets its own line from DisprovedLine(),
    // and saying here that nothing narrows the path would sit badly beside it.
    text << "  nothing on the path narrows it\n";
  } else if (report.interface_mtu != 0 && verdict.mtu == report.interface_mtu) {
    // With an interface MTU of 1500 and a result of 1500, this host's own link already accounts
    // for the limit, so no router is looked for.
    text << "  the limit is this host's own link (MTU " << report.interface_mtu << " bytes)\n";
  } else {
    text << "  narrowed on the way; no router named its MTU\n";
  }
}

// A router's report that the echoes overruled.
void DisprovedLine(std::ostream& text, const Verdict& verdict) {
  if (!verdict.disproved_report)
    return;
  const path::DisprovedReport& wrong = *verdict.disproved_report;
  text << "  " << HopName(wrong.hop) << ", reports next-hop MTU " << wrong.reported_mtu << ", but "
       << wrong.passing << "-byte datagrams pass\n";
}

// The last line of every text that ReportText() returns. Refused probes are counted from the
// records, apart from `probes_sent`, and are mentioned only when there are some.
void Totals(std::ostream& text, const PathReport& report) {
  text << report.probes_sent << (report.probes_sent == 1 ? " probe, " : " probes, ");
  // What this host refused to send stands in the probe table too: counted
  // here, the "0 probes" above rows of them does not contradict them.
  const auto refused = std::count_if(report.probes.begin(), report.probes.end(),
                                     [](const path::ProbeRecord& probe) { return !probe.sent; });
  if (refused > 0)
    text << refused << " refused by this host, ";
  text << report.probes_lost << " lost, " << Milliseconds(report.duration) << " ms\n";
}

std::string Reporter(const Verdict& verdict) {
  return verdict.reporter ? verdict.reporter->ToString() : std::string("a router");
}

std::string UnreachableLines(const PathReport& report) {
  std::ostringstream text;
  text << Target(report) << " is unreachable: " << Reporter(report.verdict)
       << " reports that it cannot reach it\n";
  text << "  no size can be measured past that router\n";
  text << "  try: the route to it (ip route get " << report.request.address.ToString()
       << "), or a host beyond that router\n";
  Totals(text, report);
  return text.str();
}

// Why this host sent nothing, after "cannot send echoes: ".
std::string WhyNotSent(const Verdict& verdict) {
  // The wording fits after a colon, in CannotSendLines() as well as in NoAnswerLines(). The
  // system's own error text is used for a socket that did not open and for most local errors; a
  // refused address has a fixed explanation instead.
  switch (verdict.reason) {
    case path::NoAnswerReason::kNoSocket:
      return std::string("no ICMP socket could be opened: ") + std::strerror(verdict.error_number);
    case path::NoAnswerReason::kRefused:
      return "this address cannot be probed (broadcast, multicast or unspecified)";
    case path::NoAnswerReason::kLocalError:
      // A socket that may not broadcast is refused a broadcast destination
      // with EACCES: say what the address is rather than "Permission denied".
      if (verdict.error_number == EACCES)
        return "this address cannot be probed: the system sends no echo to it (a broadcast "
               "address)";
      return std::string("the system would not send them: ") + std::strerror(verdict.error_number);
    default:
      break;
  }
  return "the system would not send them";
}

std::string CannotSendLines(const PathReport& report) {
  std::ostringstream text;
  text << "Cannot send echoes to " << Target(report) << ": " << WhyNotSent(report.verdict) << '\n';
  text << "  nothing reached the wire, so nothing is known of the path\n";
  Totals(text, report);
  return text.str();
}

// Says first that nothing can be concluded, then picks the detail by reason. The reasons that mean
// nothing could be sent share WhyNotSent() with the cannot-send verdict, so both word the same
// failure alike.
std::string NoAnswerLines(const PathReport& report, Reader reader) {
  const Verdict& verdict = report.verdict;
  std::ostringstream text;
  text << "No answer from " << Target(report) << ": nothing can be concluded\n";
  switch (verdict.reason) {
    case path::NoAnswerReason::kUnreachable:
      text << "  " << Reporter(verdict) << " reports the destination unreachable\n";
      break;
    case path::NoAnswerReason::kTimeExceeded:
      text << "  the echoes ran out of hops at " << Reporter(verdict) << ": the route may loop\n";
      break;
    case path::NoAnswerReason::kNoSocket:
    case path::NoAnswerReason::kRefused:
    case path::NoAnswerReason::kLocalError:
      text << "  cannot send echoes: " << WhyNotSent(verdict) << '\n';
      break;
    case path::NoAnswerReason::kSilent:
    case path::NoAnswerReason::kNone:
      text << "  no echo drew a reply or an error within " << report.request.probe_timeout.count()
           << " ms\n";
      // The option means something only to a reader who types the command, so the window gets the
      // rest of the hint without it.
      text << "  try: " << (reader == Reader::kCommandLine ? "a longer --timeout; " : "")
           << "another host on the same path; whether a firewall\n"
              "  on the way or on the host drops ICMP echo\n";
      break;
  }
  Totals(text, report);
  return text.str();
}

// What a carrier is in a sentence: "echoes", "UDP", "UDP to port 53",
// "TCP to port 443".
std::string CarrierName(const path::ProbeCarrier& carrier) {
  // Port 0 means that no port was given: UDP is then named without one, TCP with kTcpDefaultPort.
  switch (carrier.protocol) {
    case ProbeProtocol::kIcmp:
      return "echoes";
    case ProbeProtocol::kUdp:
      return carrier.port != 0 ? "UDP to port " + std::to_string(carrier.port) : "UDP";
    case ProbeProtocol::kTcp:
      return "TCP to port " + std::to_string(carrier.port != 0 ? carrier.port : kTcpDefaultPort);
  }
  return "echoes";
}

bool Unsent(const Verdict& verdict, const path::ProbeCarrier& carrier) {
  return std::find(verdict.unsent.begin(), verdict.unsent.end(), carrier) != verdict.unsent.end();
}

// The protocols tried that went out (`sent`), or those this host could not
// send.
std::string TriedNames(const Verdict& verdict, bool sent = true) {
  std::string names;
  for (const path::ProbeCarrier& carrier : verdict.tried) {
    // One comparison does both jobs: with `sent` true it keeps the carriers that are not in
    // `unsent`, with `sent` false those that are.
    if (Unsent(verdict, carrier) != sent)
      names += (names.empty() ? "" : ", ") + CarrierName(carrier);
  }
  // An empty list falls back to "echoes" only for what was sent. For the unsent it stays empty,
  // and DestinationSilentLines() relies on that to leave its line out.
  return names.empty() && sent ? "echoes" : names;
}

// What carried the probes that confirmed the MTU, and what the destination
// left unanswered before it, for as long as the run waited for that.
void ProbedWithLine(std::ostringstream& text, const Verdict& verdict) {
  text << "  probed with " << CarrierName(verdict.carrier);
  std::vector<std::string> others;
  for (const path::ProbeCarrier& carrier : verdict.tried) {
    // The carrier in use is named already, and one that never went out cannot be said to have
    // drawn no answer.
    if (!(carrier == verdict.carrier) && !Unsent(verdict, carrier))
      others.push_back(CarrierName(carrier));
  }
  if (!others.empty()) {
    text << ": ";
    // Commas separate the names and " or " comes before the last: three of them read "echoes, UDP
    // or TCP to port 443". The first position is tested before the last, so a single name gets no
    // separator.
    for (std::size_t i = 0; i < others.size(); ++i)
      text << (i == 0 ? "" : i + 1 == others.size() ? " or " : ", ") << others[i];
    text << " drew no answer from the destination within "
         << std::chrono::duration_cast<std::chrono::milliseconds>(verdict.others_unanswered_for)
                .count()
         << " ms";
  }
  text << '\n';
}

// The destination answered nothing; the routers did. What they told: the
// bound that the smallest next-hop MTU reported sets, and who reported it.
std::string DestinationSilentLines(const PathReport& report) {
  const Verdict& verdict = report.verdict;
  std::ostringstream text;
  // A router's report bounds the path from above even though the destination stayed silent, hence
  // "at most" and not "is". With no bound, all that can be said is that routers answered.
  if (verdict.mtu != 0) {
    text << "Path MTU to " << Target(report) << " is at most " << verdict.mtu << " bytes\n";
    if (verdict.narrowing)
      text << "  reported by " << HopName(*verdict.narrowing) << ", next-hop MTU "
           << verdict.narrowing->mtu << " bytes\n";
  } else {
    text << "No answer from " << Target(report) << ", though the routers on the way answer\n";
  }
  text << "  not confirmed: the destination answered none of the probes: " << TriedNames(verdict)
       << '\n';
  if (const std::string unsent = TriedNames(verdict, false); !unsent.empty())
    text << "  " << unsent << ": this host could not send them (TCP needs root or the prober)\n";
  int routers = 0;
  for (const Hop& hop : report.hops)
    routers += hop.role != path::HopRole::kDestination ? 1 : 0;
  text << "  " << routers << (routers == 1 ? " router" : " routers")
       << " on the way answered; a firewall on the host, or in front of it, drops the rest\n";
  Totals(text, report);
  return text.str();
}

// Serves both a running and a stopped diagnosis, which differ only in `opening`. The sizes come
// from `report.passing` and `report.failing`, what the search has so far, because there is no
// settled verdict to take them from.
std::string SoFar(const PathReport& report, const char* opening) {
  std::ostringstream text;
  text << opening << ' ' << Target(report) << '\n';
  if (report.passing != 0) {
    text << "  so far: " << Sizes(report, report.passing) << " pass with don't fragment set";
    if (report.failing != 0)
      text << ", " << Sizes(report, report.failing) << " do not";
    text << '\n';
  }
  if (const std::optional<Hop> narrowest = NarrowingOf(report)) {
    text << "  so far: narrowed at " << HopName(*narrowest) << ", which reports next-hop MTU "
         << narrowest->mtu << " bytes\n";
  }
  Totals(text, report);
  return text.str();
}

}  // namespace

// A settled verdict's own narrowing hop is returned as it is, even when empty. For a pending or
// stopped run the hops are searched for the smallest next-hop MTU reported; those with an MTU of 0
// are skipped, as 0 would win. The strict comparison keeps the earlier hop on a tie: from 1480,
// 1400 and 1400 the second is returned.
std::optional<Hop> NarrowingOf(const PathReport& report) {
  const Verdict& verdict = report.verdict;
  if (verdict.kind != VerdictKind::kPending && verdict.kind != VerdictKind::kStopped)
    return verdict.narrowing;
  std::optional<Hop> narrowest;
  for (const Hop& hop : report.hops) {
    if (hop.role == path::HopRole::kNarrowing && hop.mtu != 0 &&
        (!narrowest || hop.mtu < narrowest->mtu))
      narrowest = hop;
  }
  return narrowest;
}

// The JSON's `verdict` key carries these words, so they are part of that format and not free
// wording. An enumerator without a case here would be given out as "pending".
std::string VerdictName(VerdictKind kind) {
  switch (kind) {
    case VerdictKind::kPending:
      return "pending";
    case VerdictKind::kPathMtu:
      return "path-mtu";
    case VerdictKind::kBlackHole:
      return "black-hole";
    case VerdictKind::kDontFragmentIgnored:
      return "dont-fragment-ignored";
    case VerdictKind::kSizeDependentLoss:
      return "size-dependent-loss";
    case VerdictKind::kPathChanged:
      return "path-changed";
    case VerdictKind::kNoAnswer:
      return "no-answer";
    case VerdictKind::kDestinationSilent:
      return "destination-silent";
    case VerdictKind::kUnreachable:
      return "unreachable";
    case VerdictKind::kCannotSend:
      return "cannot-send";
    case VerdictKind::kStopped:
      return "stopped";
  }
  return "pending";
}

// Kinds that return inside the switch make a complete text of their own and skip the tail. Those
// that break have written their opening, and the tail adds what can hold for all of them. `head`
// states the MTU as a fact, so it belongs only to verdicts that stand by one.
std::string ReportText(const PathReport& report, Reader reader) {
  const Verdict& verdict = report.verdict;
  std::ostringstream text;
  const std::string head =
      "Path MTU to " + Target(report) + " is " + std::to_string(verdict.mtu) + " bytes";
  switch (verdict.kind) {
    case VerdictKind::kPending:
      return SoFar(report, "Diagnosing the path to");
    case VerdictKind::kStopped:
      return SoFar(report, "Stopped before a verdict on the path to");
    case VerdictKind::kNoAnswer:
      return NoAnswerLines(report, reader);
    case VerdictKind::kDestinationSilent:
      return DestinationSilentLines(report);
    case VerdictKind::kUnreachable:
      return UnreachableLines(report);
    case VerdictKind::kCannotSend:
      return CannotSendLines(report);
    case VerdictKind::kPathMtu:
      text << head << '\n';
      WhereLine(text, report);
      ConfirmedLine(text, report, "do not");
      break;
    case VerdictKind::kBlackHole: {
      // No path MTU is claimed in this case, so `head` is not used and the opening speaks of
      // echoes only. The break at the end of the block leaves the switch and skips the black-hole
      // wording below, including its warning that TCP stalls.
      if (verdict.beyond_last_router) {
        // Every router that answered carried them: the silence is the
        // destination's, or its link's.
        text << "Echoes to " << Target(report) << " above " << verdict.largest_passing
             << " bytes draw no answer (payloads above " << Payload(report, verdict.largest_passing)
             << ")\n";
        text << "  ";
        if (verdict.narrowing)
          text << "every router up to " << HopName(*verdict.narrowing) << ", forwards them: ";
        text << "the destination drops them, or the link into it does; echoes cannot tell which\n";
        ConfirmedLine(text, report, "vanish while small ones return");
        break;
      }
      text << head << " (a black hole above it)\n";
      text << "  packets above " << verdict.largest_passing << " bytes (payloads above "
           << Payload(report, verdict.largest_passing) << ") vanish without an error";
      if (verdict.narrowing) {
        // The cast makes the stream print a number; a one-byte TTL would come out as a character.
        text << " from hop " << static_cast<int>(verdict.vanish_from_ttl) << " on:\n  "
             << HopName(*verdict.narrowing) << ", forwards no larger ones and says nothing";
      } else {
        text << " between this host and the destination";
      }
      text << '\n';
      ConfirmedLine(text, report, "vanish while small ones return");
      text << "  TCP over this path stalls on full-size segments unless its MSS is clamped\n";
      break;
    }
    // Sizes above the link's own MTU can pass only in fragments, so the passing size is no measure
    // of the path. ConfirmedLine() is not called here, as it would present that size as a result.
    case VerdictKind::kDontFragmentIgnored:
      text << head << " (don't fragment is not honoured)\n";
      text << "  " << Sizes(report, verdict.largest_passing)
           << " pass with don't fragment set, though this host's own link carries "
           << Sizes(report, report.interface_mtu) << " at most: they are fragmented regardless\n";
      text << "  the MTU given is the link's own\n";
      break;
    case VerdictKind::kSizeDependentLoss:
      text << head << " (large echoes are often lost)\n";
      // When `large_loss_size` is 0, the largest passing size takes its place in the sentence.
      text << "  " << verdict.large_loss_percent << "% of "
           << Sizes(report, verdict.large_loss_size != 0 ? verdict.large_loss_size
                                                         : verdict.largest_passing)
           << " were lost, " << verdict.small_loss_percent
           << "% of small ones: loss that grows with size points at a faulty link or a\n"
              "  policer, not at an MTU\n";
      ConfirmedLine(text, report, "do not");
      break;
    case VerdictKind::kPathChanged:
      text << head << " (the path changed during the run)\n";
      // The earlier MTU gets a line only when it is known and differs from the new one.
      if (verdict.previous_mtu != 0 && verdict.previous_mtu != verdict.mtu)
        text << "  it carried " << verdict.previous_mtu << " bytes before\n";
      WhereLine(text, report);
      ConfirmedLine(text, report, "do not");
      break;
  }
  DisprovedLine(text, verdict);
  if (verdict.carrier.protocol != ProbeProtocol::kIcmp)
    ProbedWithLine(text, verdict);
  if (verdict.out_of_budget)
    text << "  the run reached its budget (" << path::kProbeBudget << " probes, "
         << path::kTimeBudget.count() << " s) before it could confirm more\n";
  if (report.replier)
    text << "  the replies come from " << report.replier->ToString()
         << " (a NAT or load balancer rewrites them)\n";
  // With an MTU of 0, not known, there is nothing to derive an MSS or a tunnel size from, so the
  // advice is left out.
  if (verdict.mtu != 0)
    AdviceLines(text, report, verdict.mtu, reader);
  Totals(text, report);
  return text.str();
}

// One line without a newline at its end, unlike the other texts. It reads the phase and the
// search's sizes, not the verdict, so it needs no settled result.
std::string ProgressLine(const PathReport& report) {
  std::ostringstream line;
  line << "path " << Target(report) << ": ";
  switch (report.phase) {
    case path::Phase::kReachability:
      line << "waiting for an echo";
      break;
    case path::Phase::kSearching:
      line << "searching";
      break;
    case path::Phase::kConfirming:
      line << "confirming";
      break;
    case path::Phase::kLocatingHop:
      line << "locating the hop";
      break;
    case path::Phase::kDone:
      line << "done";
      break;
  }
  // The failing size is mentioned only beside a passing one: while `passing` is 0, neither is
  // shown.
  if (report.passing != 0) {
    line << ", " << report.passing << "-byte packets pass";
    if (report.failing != 0)
      line << ", " << report.failing << "-byte ones do not";
  }
  line << " (" << report.probes_sent << " probes, " << report.probes_lost << " lost)";
  return line.str();
}

}  // namespace quarnel::pathtext
