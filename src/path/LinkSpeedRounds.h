// Link speeds' rounds: every size at every TTL still probed, in a fresh
// random order each round, spaced so that no probe queues behind another
// on the slowest link. A round is complete once each of its probes has
// come back or timed out; the fit and the stop rule look at the path after
// each complete round.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <vector>

#include "path/PlanStep.h"

namespace quarnel::path {

class LinkSpeedRounds {
 public:
  // `ttls` are the TTLs to probe, `destination_ttl` the one the destination
  // answers at (its answers carry back as much as the probe).
  LinkSpeedRounds(AddressFamily family, std::vector<std::uint32_t> sizes,
                  std::vector<std::uint8_t> ttls, std::uint8_t destination_ttl);

  // The probes due at `now`, and when the next one is. Done once no TTL is
  // left to probe.
  Step Plan(TimePoint now);
  // Each probe of the last Plan() was sent, in order, as record `index`.
  void Sent(std::size_t index);
  // One of them finished; `answered`: it drew the answer that counts (a
  // router's time exceeded, the destination's reply).
  void Finished(std::size_t index, std::uint8_t ttl, bool answered);
  // Cells to take again before the rest of the round (the fit asks for
  // them); each counts in no round.
  void Prefer(const std::vector<ProbeWant>& cells);

  // How long the links take per byte at most, both ways, as the fit has it
  // so far: it sets the gap between probes. `known` once the destination's
  // round trips have told it; until then one probe is out at a time.
  void SetPace(double seconds_per_byte, bool known);

  // Rounds whose every probe is in.
  std::size_t CompleteRounds() const { return complete_; }
  std::size_t InFlight() const { return round_of_.size(); }
  // TTLs that answered none of their probes, after many, are dropped.
  const std::vector<std::uint8_t>& Live() const { return live_; }

 private:
  struct Cell {
    std::uint8_t ttl = 0;
    std::uint32_t size = 0;
    std::size_t round = 0;  // 0: asked again, in no round
  };

  void Refill();
  std::chrono::microseconds Gap(const Cell& sent) const;
  void CountComplete();

  AddressFamily family_;
  std::vector<std::uint32_t> sizes_;
  std::vector<std::uint8_t> live_;
  std::uint8_t destination_ttl_;
  std::mt19937 random_{19};
  std::deque<Cell> queue_;
  std::vector<Cell> planned_;                      // by the last Plan(), not yet Sent()
  std::map<std::size_t, std::size_t> round_of_;    // record -> round, while out
  std::size_t round_ = 0;                          // the round being sent
  std::map<std::size_t, std::size_t> unfinished_;  // round -> probes not yet in
  std::size_t complete_ = 0;
  std::map<std::uint8_t, std::size_t> attempts_, answers_;
  TimePoint next_send_{};
  double per_byte_ = 0;
  bool pace_known_ = false;
};

}  // namespace quarnel::path
