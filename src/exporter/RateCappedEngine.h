// An echo engine that lets at most a given number of probes a second reach
// the engine beneath it, whoever sends them: the exporter's cap on what all
// its diagnoses together put on the network.
//
// A probe sent over the cap waits in a queue, in order, and goes out as soon
// as the cap allows; the engine's timeout runs from that moment. A diagnosis
// keeps timers of its own from the moment it sent, though, so a long wait
// here can read as loss to it: the runner starts no new diagnosis while
// probes wait (see Queued()). A token bucket: `per_second` on average, and
// never more than `burst` at once.
#pragma once

#include <cstddef>
#include <deque>
#include <unordered_map>
#include <vector>

#include "probe/engine/EchoEngine.h"

namespace quarnel::exporter {

// The bucket that lets through at most `per_second` probes in any one second
// (for a cap of 2 or more): bursts of a twentieth of it (at least 1), and a
// refill of the rest.
struct BucketSize {
  double refill_per_second = 0;
  std::size_t burst = 1;
};
BucketSize BucketFor(double per_second);

class RateCappedEngine final : public EchoEngine {
 public:
  RateCappedEngine(EchoEngine& inner, double per_second, std::size_t burst);

  ProbeId Send(const EchoRequest& request) override;
  void Cancel(ProbeId id) override;
  std::size_t Outstanding() const override;
  std::vector<int> Descriptors() const override { return inner_.Descriptors(); }
  std::optional<EngineClock::time_point> NextDeadline() const override;
  std::vector<FinishedProbe> Collect() override;
  void Wait(std::optional<EngineClock::time_point> until) override;
  EngineClock::time_point Now() const override { return inner_.Now(); }
  RouteInterface Route(const IpAddress& destination) override { return inner_.Route(destination); }
  int OpenSocket(AddressFamily family) override { return inner_.OpenSocket(family); }

  // Probes handed to the engine beneath, in all.
  std::size_t Released() const { return released_; }
  std::size_t Queued() const { return queue_.size(); }

 private:
  struct Waiting {
    ProbeId id = 0;
    EchoRequest request;
    // The payload is read only while sending, so a waiting probe keeps its own.
    std::vector<std::byte> payload;
  };

  void Refill();
  void Release();
  void SendNow(ProbeId id, const EchoRequest& request);
  // When the bucket next holds a whole token (now if it does).
  EngineClock::time_point NextToken() const;

  EchoEngine& inner_;
  double per_second_;
  double burst_;
  double tokens_;
  EngineClock::time_point refilled_;
  ProbeId next_id_ = 1;
  std::deque<Waiting> queue_;
  std::unordered_map<ProbeId, ProbeId> outer_of_inner_;
  std::unordered_map<ProbeId, ProbeId> inner_of_outer_;
  std::size_t released_ = 0;
};

}  // namespace quarnel::exporter
