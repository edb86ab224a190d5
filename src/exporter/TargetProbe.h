// One target's diagnosis as both patterns run it: look the host up without
// waiting for it, run the diagnosis on the shared runner within a budget,
// count it in the health metrics, and hand over its sample.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "exporter/AddressRanges.h"
#include "exporter/DiagnosisRunner.h"
#include "exporter/ExporterHealth.h"
#include "exporter/NameResolver.h"
#include "exporter/PathSample.h"

namespace quarnel::exporter {

struct ProbeLimits {
  // The whole run, lookup included, ends within this.
  std::chrono::milliseconds budget{10000};
  // The longest any one probe waits (shortened to fit the budget).
  std::chrono::milliseconds probe_timeout{3000};
  // Keep the name's address for its record's time to live (the targets'
  // pattern: the same names again and again).
  bool keep_address = false;
  // Where set, an address it does not allow is not probed.
  const AddressPolicy* policy = nullptr;
};

// How a target's turn ended.
struct ProbeEnd {
  // What the run found; nothing where the policy denied the address.
  std::optional<PathSample> sample;
  // The cap on probes starved the run (it could not begin, or ran out of
  // time while its probes waited for the cap): the sample is stopped, with
  // what it sent, and says nothing of the target.
  bool starved = false;
  bool denied = false;
  std::optional<IpAddress> address;  // what the host was found at
};

// Returns at once; `done` runs once, on the runner's or the resolver's
// thread (or on this one), and must not block.
void ProbeTarget(DiagnosisRunner& runner, NameResolver& resolver, ExporterHealth& health,
                 const std::string& host, ProbeLimits limits,
                 std::function<void(const ProbeEnd&)> done);

}  // namespace quarnel::exporter
