#include "pathtext/PathSketch.h"

#include <algorithm>

namespace quarnel {
namespace {

using path::HopRole;
using path::PathReport;
using path::ProbeRecord;
using path::VerdictKind;

SketchNode::Kind KindOf(HopRole role) {
  switch (role) {
    case HopRole::kNarrowing:
      return SketchNode::Kind::kNarrowing;
    case HopRole::kBlackHole:
      return SketchNode::Kind::kBlackHole;
    case HopRole::kDestination:
      return SketchNode::Kind::kDestination;
    case HopRole::kRouter:
      break;
  }
  return SketchNode::Kind::kRouter;
}

bool FromRouter(const ProbeRecord& probe) {
  return probe.finished && probe.from &&
         (probe.outcome == EchoOutcomeKind::kTimeExceeded ||
          (probe.outcome == EchoOutcomeKind::kTooBig && !probe.too_big_locally));
}

bool Answered(const PathReport& report) {
  return std::any_of(report.probes.begin(), report.probes.end(), [](const ProbeRecord& probe) {
    return probe.finished && probe.outcome == EchoOutcomeKind::kReply;
  });
}

// The largest don't-fragment echo known to have crossed the stretch that
// ends at `end`: a reply crossed every stretch, and what a router answered
// for reached that router.
std::uint32_t LargestCrossing(const PathReport& report, const SketchNode& end) {
  std::uint32_t largest = 0;
  for (const ProbeRecord& probe : report.probes) {
    if (!probe.finished || !probe.dont_fragment)
      continue;
    bool crossed = probe.outcome == EchoOutcomeKind::kReply;
    if (!crossed && end.kind != SketchNode::Kind::kDestination && FromRouter(probe)) {
      const std::uint8_t reached =
          probe.outcome == EchoOutcomeKind::kTimeExceeded ? probe.ttl : probe.hop;
      crossed = probe.from == end.address || (end.ttl != 0 && reached >= end.ttl);
    }
    if (crossed)
      largest = std::max(largest, probe.packet_size);
  }
  return largest;
}

SketchLink LinkBetween(const PathReport& report, const SketchNode& from, const SketchNode& to) {
  SketchLink link;
  const bool from_known = from.kind == SketchNode::Kind::kThisHost || from.ttl != 0;
  link.unseen_hops = from_known && to.ttl != 0 ? std::max(0, to.ttl - from.ttl - 1) : -1;
  if (from.kind == SketchNode::Kind::kBlackHole) {
    link.knowledge = SketchLink::Knowledge::kBreak;
    link.mtu = from.mtu;
    link.narrowest = true;
    return link;
  }
  const std::uint32_t told = from.kind == SketchNode::Kind::kThisHost    ? report.interface_mtu
                             : from.kind == SketchNode::Kind::kNarrowing ? from.mtu
                                                                         : 0;
  if (told != 0 && link.unseen_hops == 0) {
    link.knowledge = SketchLink::Knowledge::kExact;
    link.mtu = told;
  } else if (const std::uint32_t crossing = LargestCrossing(report, to); crossing != 0) {
    link.knowledge = SketchLink::Knowledge::kAtLeast;
    link.mtu = crossing;
  }
  const path::Verdict& verdict = report.verdict;
  const bool sets_mtu =
      verdict.kind == VerdictKind::kPathMtu || verdict.kind == VerdictKind::kPathChanged;
  if (sets_mtu && verdict.mtu != 0 && told == verdict.mtu) {
    link.narrowest = from.kind == SketchNode::Kind::kNarrowing ||
                     (from.kind == SketchNode::Kind::kThisHost && !verdict.narrowing);
  }
  return link;
}

// The distance of the router that reported the destination unreachable, as
// far as the probes it answered tell: a short TTL that ran out there, or a
// report whose hop is known (0: not known).
std::uint8_t ReporterHop(const PathReport& report) {
  for (const ProbeRecord& probe : report.probes) {
    if (!probe.finished || !probe.from || probe.from != report.verdict.reporter)
      continue;
    if (probe.outcome == EchoOutcomeKind::kTimeExceeded)
      return probe.ttl;
    if (probe.outcome == EchoOutcomeKind::kUnreachable && probe.hop != 0)
      return probe.hop;
  }
  return 0;
}

}  // namespace

PathSketch SketchOf(const PathReport& report) {
  PathSketch sketch;
  sketch.nodes.push_back(SketchNode{SketchNode::Kind::kThisHost, 0, std::nullopt, 0, true, false});
  const bool answered = Answered(report);
  const VerdictKind kind = report.verdict.kind;
  for (const path::Hop& hop : report.hops) {
    SketchNode::Kind node = KindOf(hop.role);
    // Loss that grows with size is no black hole, whatever the search took
    // for one on its way: the picture says only what the verdict stands by.
    if (node == SketchNode::Kind::kBlackHole && kind == VerdictKind::kSizeDependentLoss)
      node = SketchNode::Kind::kRouter;
    // Silence past the last router that answered is the destination's or
    // its link's, not that router's: the break is drawn on the link into it.
    if (node == SketchNode::Kind::kBlackHole && report.verdict.beyond_last_router)
      node = SketchNode::Kind::kRouter;
    sketch.nodes.push_back(SketchNode{node, hop.ttl, hop.address, hop.mtu, answered, false});
  }
  if (kind == VerdictKind::kUnreachable) {
    // The router that answered for the destination is all that is known of
    // the way there.
    sketch.nodes.push_back(SketchNode{SketchNode::Kind::kReporter, ReporterHop(report),
                                      report.verdict.reporter, 0, false, false});
  }
  if (sketch.nodes.back().kind != SketchNode::Kind::kDestination) {
    std::optional<IpAddress> address = report.replier;
    if (!address)
      address = report.request.address;
    sketch.nodes.push_back(SketchNode{SketchNode::Kind::kDestination, 0, address, 0, answered,
                                      kind == VerdictKind::kUnreachable});
  }
  for (std::size_t i = 0; i + 1 < sketch.nodes.size(); ++i) {
    const SketchNode& from = sketch.nodes[i];
    SketchLink link = LinkBetween(report, from, sketch.nodes[i + 1]);
    if (from.kind == SketchNode::Kind::kReporter) {
      link = SketchLink{SketchLink::Knowledge::kNoRoute, 0, -1, false};
    } else if (kind == VerdictKind::kCannotSend) {
      link = SketchLink{SketchLink::Knowledge::kNotSent, 0, -1, false};
    }
    sketch.links.push_back(link);
  }
  // A black hole whose hop was not found is somewhere on the way.
  const bool break_drawn = std::any_of(
      sketch.links.begin(), sketch.links.end(),
      [](const SketchLink& link) { return link.knowledge == SketchLink::Knowledge::kBreak; });
  if (report.verdict.kind == VerdictKind::kBlackHole && !break_drawn) {
    SketchLink& last = sketch.links.back();
    last.knowledge = SketchLink::Knowledge::kBreak;
    last.mtu = report.verdict.mtu;
    last.narrowest = true;
  }
  return sketch;
}

}  // namespace quarnel
