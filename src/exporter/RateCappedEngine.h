// An echo engine that lets at most a given number of probes a second reach
// the engine beneath it, whoever sends them: the exporter's cap on what all
// its diagnoses together put on the network.
//
// A probe sent over the cap waits in a queue, in order, and goes out as soon
// as the cap allows; the engine's timeout runs from that moment. A caller
// that keeps timers of its own (a diagnosis does) sends through an account,
// which tells how long the queue has held that caller's probes (Held()):
// RunEngine stops that caller's clock for as long, so that a wait here never
// reads as loss. A token bucket: `per_second` on average, and never more
// than `burst` at once.
#pragma once

#include <cstddef>
#include <cstdint>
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

class RateCappedEngine : public EchoEngine {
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

  // One caller's share of the queue. Account 0 is everyone's that opened none.
  using Account = std::uint64_t;
  Account OpenAccount();
  // Forgets the account; its probes still queued go out as any others.
  void CloseAccount(Account account);
  // As Send, on the account's behalf.
  ProbeId SendFor(Account account, const EchoRequest& request);
  // How long, in all until now, at least one of the account's probes waited
  // in the queue.
  EngineClock::duration Held(Account account) const;
  // Whether one of its probes waits now.
  bool Holding(Account account) const;
  // Its probes that went on to the engine beneath: the ones that left.
  std::size_t ReleasedFor(Account account) const;

 private:
  struct Ledger {
    std::size_t queued = 0;
    std::size_t released = 0;
    EngineClock::duration held{0};
    EngineClock::time_point holding_since{};
  };
  struct Waiting {
    Account account = 0;
    ProbeId id = 0;
    EchoRequest request;
    // The payload is read only while sending, so a waiting probe keeps its own.
    std::vector<std::byte> payload;
  };

  void Refill();
  void Release();
  void SendNow(Account account, ProbeId id, const EchoRequest& request);
  void Enqueue(Account account, ProbeId id, const EchoRequest& request);
  // A probe of the account left the queue (sent or cancelled).
  void Dequeued(Account account);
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
  Account next_account_ = 1;
  std::unordered_map<Account, Ledger> ledgers_;
};

}  // namespace quarnel::exporter
