// What a part of the diagnosis asks for next. The parts never send or arm a
// timer themselves: they say which probes they want, when they want to be
// woken, and whether their job is done, and the planner does it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "path/DiagnosisTuning.h"
#include "path/PathReport.h"
#include "probe/engine/EchoEngine.h"

namespace quarnel::path {

using TimePoint = EngineClock::time_point;
// Probes sent together: a size probe's silence counts only if a small echo
// of its batch was answered, since then the path was carrying echoes.
using BatchId = std::uint32_t;

struct ProbeWant {
  ProbePurpose purpose = ProbePurpose::kReachability;
  std::uint32_t packet_size = 0;
  std::uint8_t ttl = kFullTtl;
  // Sent in the step's batch (one per step), or in none.
  bool in_batch = false;
  // Goes out right behind the probe before it in the step, never held apart
  // from it by a pacer: a small echo whose answer tells whether the path,
  // and the host's limit on its replies, let a packet through at that
  // moment.
  bool with_previous = false;
  // The part's own mark, handed back with the probe's outcome.
  std::uint32_t tag = 0;
};

struct Step {
  std::vector<ProbeWant> probes;  // in the order they are to be sent
  std::optional<TimePoint> wake;
  std::optional<Phase> phase;  // what the run is doing once they are sent
  bool done = false;           // what the part was asked for is known

  void Probe(ProbePurpose purpose, std::uint32_t size, std::uint8_t ttl = kFullTtl,
             bool in_batch = true) {
    probes.push_back(ProbeWant{purpose, size, ttl, in_batch, false, 0});
  }
  // A small echo right behind the last probe asked for (see with_previous).
  void Behind(ProbePurpose purpose, std::uint32_t size, bool in_batch = true) {
    probes.push_back(ProbeWant{purpose, size, kFullTtl, in_batch, !probes.empty(), 0});
  }
  void WakeAt(TimePoint at) {
    if (!wake || at < *wake)
      wake = at;
  }
};

}  // namespace quarnel::path
