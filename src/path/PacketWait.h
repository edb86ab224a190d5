// How much longer than a small probe's a large probe's answer may take, for
// the bytes it carries. A link of b bytes a second adds bytes/b to every
// crossing, and a probe sent behind others waits for theirs on the slowest
// link too: on a 2 Mbit/s link a 1500-byte echo's answer comes 12 ms later
// than a small echo's, per probe ahead of it. A probe waited for as long as
// a small one would be called lost while its answer is still on the way.
//
// The time per byte is learnt from the fastest answers of probes of
// different sizes (the smallest round trip of each size met no queue);
// until two sizes far enough apart have been answered, a link as slow as
// `kSlowestAssumedLink` is assumed (or, where a small probe's round trip is
// too short for that, a pace that its bytes alone would have taken), so
// that the first large probes of a run are not given up on before they can
// be back.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>

namespace quarnel::path {

class PacketWait {
 public:
  // The slowest link that a run allows for before it has measured any.
  static constexpr double kSlowestAssumedLink = 1e6 / 8;  // 1 Mbit/s, in bytes a second

  // A probe that drew an answer after `round_trip`: `out_bytes` crossed the
  // links towards where it was answered, `back_bytes` came back (an echo
  // reply as large as the echo, an error its quote, a reset a bare header).
  void Observe(std::uint32_t out_bytes, std::uint32_t back_bytes,
               std::chrono::microseconds round_trip);

  // An answer that came only after its wait had passed, for a probe sent
  // with `ahead` bytes still on their way before it: the path is slower
  // than measured (it changed, or a queue formed). From now on the pace
  // allowed for is at least what would have let this answer in.
  void Outran(std::uint32_t out_bytes, std::uint32_t back_bytes, std::uint64_t ahead,
              std::chrono::microseconds round_trip);

  // What the links add to a round trip per byte carried, in microseconds,
  // as measured (0: not yet).
  double MeasuredMicrosPerByte() const;
  // The pace that waits allow for: the measured one, else the assumed.
  double MicrosPerByte() const;

  // What to add to a small probe's wait for one that carries `out_bytes`
  // and draws `back_bytes`, sent while `ahead` bytes of earlier probes are
  // still on their way out: its own bytes beyond a small probe's, and those
  // ahead, each at the measured (else the assumed) pace, with room for the
  // scatter of queues.
  std::chrono::microseconds Allowance(std::uint32_t out_bytes, std::uint32_t back_bytes,
                                      std::uint64_t ahead) const;

 private:
  // The fastest round trip seen for each number of bytes carried (out and
  // back together).
  std::map<std::uint32_t, std::chrono::microseconds> fastest_;
  // The least pace that the late answers showed (0: none came).
  double outran_ = 0;
};

}  // namespace quarnel::path
