// The black hole's hop: large probes with every short TTL at once. One whose
// TTL runs out before the narrowing router draws "time exceeded"; past it,
// large ones draw nothing while small ones still do.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "path/PlanStep.h"

namespace quarnel::path {

class BlackHoleLocator {
 public:
  explicit BlackHoleLocator(AddressFamily family)
      : small_(EchoHeaderBytes(family) + static_cast<std::uint32_t>(kSmallPayload)) {}

  // What to send or wait for next; `done` once the hop is known (then
  // LastAnswered() and FirstSilent()). `distance`: how far TTLs go;
  // `large_size`: the smallest size that vanishes; `silences`: how many
  // silences of a large probe, each with a small one right behind it
  // answered, make its TTL silent (more on a path that loses packets).
  Step Plan(int distance, std::uint32_t large_size, TimePoint now, int silences = kMaxProbes);
  // One of its probes finished; `tag` is the one its step gave it.
  // `small_answered_there`: a small echo with the same TTL drew an answer
  // in the sweep.
  void OnOutcome(std::uint8_t ttl, std::uint32_t tag, const EchoOutcome& outcome,
                 bool small_answered_there);

  bool Started() const { return started_; }
  bool Located() const { return located_; }
  // The last TTL whose large probe drew "time exceeded" (0: none), and the
  // first past it whose large probes vanish.
  std::uint8_t LastAnswered() const { return last_answered_; }
  std::uint8_t FirstSilent() const { return first_silent_; }

 private:
  // A large probe, and the small one right behind it where there is one.
  struct Pair {
    bool has_control = false;
    int pending = 0;
    bool large_silent = false;
    bool control_answered = false;
  };
  struct TtlState {
    int tries = 0;
    int counted_silences = 0;
    int pending = 0;
    bool answered = false;  // a large probe drew "time exceeded" here
    std::optional<TimePoint> retry_at;
    TimePoint last_sent{};
    std::map<std::uint32_t, Pair> pairs;  // by tag
  };

  void Send(Step& step, std::uint8_t ttl, bool with_control, std::uint32_t large_size,
            TimePoint now);
  Step Found(std::uint8_t last_answered, std::uint8_t first_silent);

  std::uint32_t small_;
  bool started_ = false;
  bool located_ = false;
  std::map<std::uint8_t, TtlState> ttls_;
  std::uint32_t next_tag_ = 2;  // a tag per pair, its small one odd
  std::uint8_t last_answered_ = 0;
  std::uint8_t first_silent_ = 0;
};

}  // namespace quarnel::path
