// What quarnel-prober does with one client, apart from the descriptors: takes
// the bytes the client sent, sends the echoes they ask for through an echo
// engine at no more than the documented rate, and gives back the bytes to
// write: outcomes, and an error for whatever it refuses.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "probe/engine/EchoEngine.h"
#include "probe/wire/ProberWire.h"
#include "prober/ProberLimits.h"

namespace quarnel::prober {

// Beyond the limits of its user (see ProberLimits.h), echoes wait their
// turn while fewer than `outstanding` are sent or waiting; more are refused
// as busy, and so is an echo whose payload, or whose reply room, would take
// what the prober keeps for them past kMaxHeldBytes or kMaxReplyBytes.
inline constexpr std::size_t kMaxHeldBytes = 16u << 20;
inline constexpr std::size_t kMaxReplyBytes = 16u << 20;

class ProberSession {
 public:
  // Writes the hello (which `hello` gives, with the rate filled in) first.
  ProberSession(EchoEngine& engine, wire::HelloMessage hello,
                ProberLimits limits = kOrdinaryLimits);

  // Takes bytes read from the client. False once the stream cannot go on (a
  // frame of another version, or too long): the error is in Output() and
  // the prober ends after writing it.
  bool Feed(std::span<const std::byte> bytes);
  // Sends what the rate allows now and turns what the engine finished into
  // outcomes.
  void Step();
  // When Step() has something to do even if no descriptor becomes ready.
  std::optional<EngineClock::time_point> NextWake() const;

  // What to write to the client; the caller drops what it wrote.
  std::vector<std::byte>& Output() { return output_; }

 private:
  struct Waiting {
    wire::EchoRequestMessage message;
    std::vector<std::byte> data;  // message.data points here
  };
  struct Sent {
    std::uint64_t client_id = 0;
    std::vector<std::byte> reply;  // the engine copies echoed data here
    std::size_t held = 0;          // payload bytes given
  };

  void Take(const wire::Frame& frame);
  void TakeRequest(std::span<const std::byte> body);
  void TakeCancel(std::span<const std::byte> body);
  void Refuse(std::uint64_t id, wire::WireError error);
  void RefuseAsBusy(std::uint64_t id, const std::string& why);
  void Refill(EngineClock::time_point now);
  void SendWaiting();

  EchoEngine& engine_;
  ProberLimits limits_;
  std::vector<std::byte> input_;
  std::vector<std::byte> output_;
  std::deque<Waiting> waiting_;
  std::size_t held_bytes_ = 0;              // payload given for what waits or is in flight
  std::size_t reply_bytes_ = 0;             // reply room of what waits or is in flight
  std::unordered_map<ProbeId, Sent> sent_;  // by the engine's id
  std::unordered_map<std::uint64_t, ProbeId> by_client_;  // client id -> engine id (0: waiting)
  double tokens_;
  EngineClock::time_point refilled_;
};

}  // namespace quarnel::prober
