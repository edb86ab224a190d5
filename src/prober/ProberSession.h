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
#include <unordered_map>
#include <vector>

#include "probe/engine/EchoEngine.h"
#include "probe/wire/ProberWire.h"

namespace quarnel::prober {

// The rate one client may send at: 1000 echoes a second, and up to 200 at
// once after a pause. Beyond it echoes wait their turn, up to kMaxWaiting of
// them (or kMaxWaitingBytes of payload); more are refused as busy, and so is
// an echo whose reply room would take the room kept for replies in flight
// past kMaxReplyBytes.
inline constexpr std::uint32_t kEchoesPerSecond = 1000;
inline constexpr std::uint32_t kBurst = 200;
inline constexpr std::size_t kMaxWaiting = 1000;
inline constexpr std::size_t kMaxWaitingBytes = 8u << 20;
inline constexpr std::size_t kMaxReplyBytes = 16u << 20;

class ProberSession {
 public:
  // Writes the hello (which `hello` gives, with the rate filled in) first.
  ProberSession(EchoEngine& engine, wire::HelloMessage hello);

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
  };

  void Take(const wire::Frame& frame);
  void TakeRequest(std::span<const std::byte> body);
  void TakeCancel(std::span<const std::byte> body);
  void Refuse(std::uint64_t id, wire::WireError error);
  void Refill(EngineClock::time_point now);
  void SendWaiting();

  EchoEngine& engine_;
  std::vector<std::byte> input_;
  std::vector<std::byte> output_;
  std::deque<Waiting> waiting_;
  std::size_t waiting_bytes_ = 0;
  std::size_t reply_bytes_ = 0;             // reply room of what waits or is in flight
  std::unordered_map<ProbeId, Sent> sent_;  // by the engine's id
  std::unordered_map<std::uint64_t, ProbeId> by_client_;  // client id -> engine id (0: waiting)
  double tokens_ = kBurst;
  EngineClock::time_point refilled_;
};

}  // namespace quarnel::prober
