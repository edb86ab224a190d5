/*
 * Keeps at most one entry per destination, the one with the smallest MTU, so the first match that
 * Answer finds is the only one. Both methods compare whole datagrams, not payloads, with a
 * reported MTU.
 */
#include "probe/library/PathMtuReports.h"

#include <algorithm>

#include "probe/packet/EchoSizes.h"
#include "probe/receive/ErrorQuote.h"

namespace quarnel {
namespace {

// An IPv4 payload of 1472 bytes gives 1472 + 28 = 1500.
std::size_t Datagram(const IpAddress& destination, std::size_t size) {
  return size + static_cast<std::size_t>(EchoHeaderBytes(destination.family));
}

}  // namespace

void PathMtuReports::Note(const ProbeOutcome& outcome, std::size_t size) {
  // Requiring `sent` also keeps out the outcomes that Answer itself makes; requiring `reporter`
  // makes the dereferences below valid.
  if (outcome.status != IP_PACKET_TOO_BIG || !outcome.sent || !outcome.reporter ||
      outcome.next_hop_mtu == 0 ||
      !NextHopMtuCounts(outcome.destination.family, outcome.next_hop_mtu,
                        Datagram(outcome.destination, size))) {
    return;
  }
  const auto kept = std::find_if(reports_.begin(), reports_.end(), [&](const Report& report) {
    return report.destination == outcome.destination;
  });
  // An equal MTU changes nothing, so the first router to report it stays named.
  if (kept == reports_.end()) {
    reports_.push_back({outcome.destination, *outcome.reporter, outcome.next_hop_mtu});
  } else if (outcome.next_hop_mtu < kept->mtu) {
    *kept = {outcome.destination, *outcome.reporter, outcome.next_hop_mtu};
  }
}

std::optional<ProbeOutcome> PathMtuReports::Answer(const IpAddress& destination,
                                                   std::size_t size) const {
  for (const Report& report : reports_) {
    // With 1400 reported, an IPv4 payload of 1372 still fits; 1373 is answered here.
    if (report.destination == destination && Datagram(destination, size) > report.mtu) {
      ProbeOutcome outcome;
      outcome.status = IP_PACKET_TOO_BIG;
      outcome.sent = false;
      outcome.destination = destination;
      outcome.reporter = report.reporter;
      outcome.next_hop_mtu = report.mtu;
      outcome.from_earlier_report = true;
      return outcome;
    }
  }
  return std::nullopt;
}

}  // namespace quarnel
