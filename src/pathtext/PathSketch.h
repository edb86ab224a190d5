// What the path picture shows, worked out from a path report without any
// drawing: this machine, the hops that matter, the destination, and what is
// known of the stretches between them. It is made again whenever the report
// grows, so a running diagnosis shows the routers as their answers come.
// Standard library only: the window draws it, and nothing here knows Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "path/PathReport.h"

namespace quarnel {

struct SketchNode {
  enum class Kind : std::uint8_t {
    kThisHost,
    kRouter,
    kNarrowing,  // reported a next-hop MTU below what reached it
    kBlackHole,  // the last hop that still answers large probes
    kReporter,   // says that the destination cannot be reached
    kDestination,
  };
  Kind kind = Kind::kRouter;
  std::uint8_t ttl = 0;  // distance in hops; 0: not known (and for this host)
  std::optional<IpAddress> address;
  // kNarrowing: the next-hop MTU it reported; kBlackHole: the largest size
  // that still gets past it.
  std::uint32_t mtu = 0;
  // kDestination: whether it has answered an echo.
  bool answered = false;
  // kDestination: a router says it cannot be reached.
  bool unreachable = false;
};

// The stretch between two neighbouring nodes of the sketch.
struct SketchLink {
  enum class Knowledge : std::uint8_t {
    kExact,    // told: this host's own link, or a router's report
    kAtLeast,  // don't-fragment echoes of `mtu` bytes crossed it
    kUnknown,  // nothing crossed it that says anything
    kBreak,    // sizes above `mtu` vanish here without an error
    kNoRoute,  // the router before it cannot reach what follows
    kNotSent,  // this host sent nothing, so nothing crossed it
  };
  Knowledge knowledge = Knowledge::kUnknown;
  std::uint32_t mtu = 0;
  // Routers on this stretch that are not drawn; -1 when not known how many.
  int unseen_hops = 0;
  // This stretch holds the link that sets the path MTU.
  bool narrowest = false;
};

struct PathSketch {
  std::vector<SketchNode> nodes;  // this host first, the destination last
  std::vector<SketchLink> links;  // links[i] joins nodes[i] and nodes[i + 1]
};

PathSketch SketchOf(const path::PathReport& report);

}  // namespace quarnel
