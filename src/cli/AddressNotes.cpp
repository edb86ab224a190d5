/*
 * Tells on a stream which address a host text stands for and when a reply came from elsewhere.
 * Announce() resolves the host before the first probe; AfterProbe() then compares each outcome
 * with the destination last stored, so a changed one is told again.
 */
#include "cli/AddressNotes.h"

#include "pathtext/ScopeHint.h"
#include "probe/address/IpAddress.h"
#include "probe/address/ip_misc.h"

namespace quarnel::cli {

AddressNotes::AddressNotes(std::ostream& err, std::string host)
    : err_(err), host_(std::move(host)) {}

void AddressNotes::Announce() {
  const IpAddress address = ResolveProbeAddress(host_);
  SayDestination(address, false);
  if (const auto hint = pathtext::MissingScopeHint(address)) {
    err_ << "quarnel-cli: " << *hint << '\n';
    scope_hinted_ = true;
  }
}

void AddressNotes::AfterProbe(const ProbeOutcome& probe) {
  // A name may resolve elsewhere from one probe to the next.
  if (destination_ != probe.destination)
    SayDestination(probe.destination, destination_.has_value());
  // The emplace stands last, so a pair is stored only when the replier differs from the
  // destination; a pair already stored yields false and prints nothing.
  if (probe.replier && !SameHostAddress(*probe.replier, probe.destination) &&
      repliers_told_.emplace(probe.destination.ToString(), probe.replier->ToString()).second) {
    err_ << "quarnel-cli: the reply to " << probe.destination.ToString() << " came from "
         << probe.replier->ToString() << '\n';
  }
}

void AddressNotes::SayDestination(const IpAddress& address, bool again) {
  // Stored ahead of the early returns, so AfterProbe() has it to compare with even when no line is
  // printed.
  destination_ = address;
  const std::string dotted = address.ToString();
  if (dotted == host_)
    return;
  if (address == IpAddress::V4(INADDR_NONE_VALUE)) {
    err_ << "quarnel-cli: '" << host_ << "' has no address that can be probed\n";
    return;
  }
  err_ << "quarnel-cli: " << host_ << (again ? " now resolves to " : " resolves to ") << dotted
       << '\n';
}

}  // namespace quarnel::cli
