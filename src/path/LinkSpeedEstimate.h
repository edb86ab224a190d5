// Link speeds' fit: keeps the two smallest round trips of every size at
// every hop, fits each hop's line after each round, and from the
// differences between hops gives each link its speed (LinkSpeedFit.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "path/LinkSpeedFit.h"
#include "path/PlanStep.h"

namespace quarnel::path {

class LinkSpeedEstimate {
 public:
  LinkSpeedEstimate(AddressFamily family, std::vector<std::uint32_t> sizes)
      : family_(family), sizes_(std::move(sizes)) {}

  // An answer that counts: a router's time exceeded, the destination's reply.
  void Add(std::uint8_t ttl, std::uint32_t size, std::chrono::microseconds round_trip);

  // Fits every hop of `links` again and resolves each link. Asks again for
  // the sizes whose smallest round trip stands far above its hop's line
  // (each probe of them so far met a queue); done once no link is pending.
  Step Refit(std::vector<LinkSpeed>& links);
  // The fit of one hop as things stand.
  HopFit FitOf(const LinkSpeed& link) const;

  // The most that the links up to any hop take per byte that crosses, an
  // error's worth more: the pace of the probes. `known`: the destination's
  // sizes have been fitted once.
  double PerByte() const { return per_byte_; }
  bool PaceKnown() const { return pace_known_; }
  // Takes the destination's fit as the pace while nothing better is known.
  void PaceBy(const LinkSpeed& destination);

 private:
  struct Cell {
    std::chrono::microseconds first{0}, second{0};
    std::size_t answers = 0;
  };

  AddressFamily family_;
  std::vector<std::uint32_t> sizes_;
  std::map<std::pair<std::uint8_t, std::uint32_t>, Cell> cells_;
  double per_byte_ = 0;
  bool pace_known_ = false;
};

}  // namespace quarnel::path
