// How fast one prober sends for its client: no faster than ping lets an
// ordinary user (500 echoes a second, 3 at once), unless the administrator
// grants more in a configuration file that only root can write.
//
// The file: one rule a line, `#` starts a comment. A rule names whom it is
// for, then the limits it sets:
//
//   *                      rate=500 burst=3 outstanding=100
//   user:quarnel-exporter  rate=1000 burst=200 outstanding=10000
//   group:netops           rate=1000 burst=50
//
// `*` is everyone, `user:NAME` or `user:UID` the client's user, `group:NAME`
// or `group:GID` one of its groups. Every rule that matches applies, in the
// order of the file, each setting the limits it names: a later one wins.
// rate is echoes a second; burst how many may go at once after a pause;
// outstanding how many may be sent or waiting and not yet answered. A line
// that does not read, or a value beyond what the prober can keep, is named
// in the problems and counts for nothing (a value too large: as the most it
// can keep).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::prober {

struct ProberLimits {
  std::uint32_t rate = 500;
  std::uint32_t burst = 3;
  std::uint32_t outstanding = 100;

  friend bool operator==(const ProberLimits&, const ProberLimits&) = default;
};

// What an ordinary user gets, and the most a rule can grant.
inline constexpr ProberLimits kOrdinaryLimits{};
inline constexpr ProberLimits kMostLimits{100'000, 10'000, 60'000};

// Whom the prober serves: its own real user and groups, which are its
// client's (a file capability changes neither), with their names.
struct ClientIdentity {
  uid_t uid = 0;
  std::string user;
  std::vector<gid_t> gids;
  std::vector<std::string> groups;
};

// The limits that `text`, a configuration file's content, sets for `who`,
// starting from the ordinary ones; each line that counts for nothing is told
// in `problems` ("line 3: ...").
ProberLimits LimitsFor(std::string_view text, const ClientIdentity& who,
                       std::vector<std::string>& problems);

// The running process's identity, names looked up through the system.
ClientIdentity ThisProcessIdentity();

// The configuration's text, when the file is one that only root can have
// written: a regular file owned by root, writable by no one else, in a
// folder owned by root and writable by no one else. Nothing when it is not
// there; nothing, and the reason in `problem`, when it is not trusted.
std::optional<std::string> ReadTrustedConfiguration(const std::string& path, std::string& problem);

}  // namespace quarnel::prober
