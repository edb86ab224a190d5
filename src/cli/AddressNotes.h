// What quarnel-cli says on stderr about addresses, as ping does on its first
// line: which address a host text stands for when the text does not spell
// it out ("1.2.3" is 1.2.0.3, "017.0.0.1" is 15.0.0.1, a name is what it
// resolves to), and replies that came from another address than the one
// probed (a router or NAT rewriting the reply's source).
#pragma once

#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>

#include "probe/address/IpAddress.h"
#include "probe/library/EchoProbes.h"

namespace quarnel::cli {

class AddressNotes {
 public:
  AddressNotes(std::ostream& err, std::string host);

  // Before the first probe: looks the host up once, as every probe will,
  // and says how to give the interface of a link-local address without one.
  void Announce();
  // Whether that was said: it then explains why every echo fails.
  bool ScopeHinted() const { return scope_hinted_; }
  // After each probe, from what it recorded. Each thing is said once.
  void AfterProbe(const ProbeOutcome& probe);

 private:
  void SayDestination(const IpAddress& address, bool again);

  std::ostream& err_;
  std::string host_;
  std::optional<IpAddress> destination_;
  bool scope_hinted_ = false;
  std::set<std::pair<std::string, std::string>> repliers_told_;
};

}  // namespace quarnel::cli
