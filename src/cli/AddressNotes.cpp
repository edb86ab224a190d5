#include "cli/AddressNotes.h"

#include "probe/IpAddress.h"
#include "probe/ip_misc.h"

namespace quarnel::cli {
namespace {

std::string Dotted(std::uint32_t address) {
  return IpAddress::V4(address).ToString();
}

}  // namespace

AddressNotes::AddressNotes(std::ostream& err, std::string host)
    : err_(err), host_(std::move(host)) {}

void AddressNotes::Announce() {
  SayDestination(ResolveHostAddress(host_), false);
}

void AddressNotes::AfterProbe(const ProbeOutcome& probe) {
  // A name may resolve elsewhere from one probe to the next.
  if (destination_ != probe.destination)
    SayDestination(probe.destination, destination_.has_value());
  if (probe.replier && *probe.replier != probe.destination &&
      repliers_told_.emplace(probe.destination, *probe.replier).second) {
    err_ << "quarnel-cli: the reply to " << Dotted(probe.destination) << " came from "
         << Dotted(*probe.replier) << '\n';
  }
}

void AddressNotes::SayDestination(std::uint32_t address, bool again) {
  destination_ = address;
  const std::string dotted = Dotted(address);
  if (dotted == host_)
    return;
  if (address == INADDR_NONE_VALUE) {
    err_ << "quarnel-cli: cannot resolve '" << host_ << "' to an IPv4 address\n";
    return;
  }
  err_ << "quarnel-cli: " << host_ << (again ? " now resolves to " : " resolves to ") << dotted
       << '\n';
}

}  // namespace quarnel::cli
