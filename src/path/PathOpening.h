// What a diagnosis sends before any answer is in. Towards most hosts: a few
// small echoes, the largest size and the usual MTUs at once, and the nearer
// routers. Towards one of this host's own addresses (the route is local),
// the datagrams go through the loopback and no router can be on the way:
// one small echo, the route's MTU alone and TTL 1 ask all there is to ask.
// Only the answers confirm it. Where they say otherwise (a firewall on the
// loopback drops large echoes, a NAT rule sends them off the host), the size
// search and the hop finder go on from them as on any other path.
#pragma once

#include "probe/engine/EchoEngine.h"

namespace quarnel::path {

struct PathOpening {
  int reachability_echoes = 0;  // small echoes to the destination
  int early_sweep = 0;          // TTLs from 1 asked at once for routers
  bool usual_mtus = true;       // the usual MTUs beside the largest size
};

PathOpening OpeningFor(const RouteInterface& route, int max_ttl);

}  // namespace quarnel::path
