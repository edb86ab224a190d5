#include "path/PacketWait.h"

#include <algorithm>
#include <cmath>

namespace quarnel::path {
namespace {

// Sizes closer than this tell the time per byte too coarsely: the clock and
// the scatter of round trips weigh more than the bytes between them.
constexpr std::uint32_t kSpanForASlope = 400;
// Room on top of the bytes' own time, for queues that the fastest answers
// did not meet.
constexpr double kMargin = 1.5;
// The bytes that a small probe and its answer carry, which its own wait
// already holds.
constexpr std::uint32_t kSmallBytes = 2 * 84;

}  // namespace

void PacketWait::Observe(std::uint32_t out_bytes, std::uint32_t back_bytes,
                         std::chrono::microseconds round_trip) {
  if (round_trip.count() <= 0) {
    return;
  }
  const std::uint32_t bytes = out_bytes + back_bytes;
  const auto [at, added] = fastest_.emplace(bytes, round_trip);
  if (!added) {
    at->second = std::min(at->second, round_trip);
  }
}

double PacketWait::MeasuredMicrosPerByte() const {
  if (fastest_.size() < 2) {
    return 0;
  }
  // Against the smallest probe answered: the slope to each size far enough
  // from it. Each is the most that the bytes can take, since a queue met on
  // the way only adds to a round trip; so the least of them. (A size sent
  // last in a burst meets the queue of all the others: its slope is
  // steeper than the links'.)
  const auto& [small_bytes, small_rtt] = *fastest_.begin();
  double slope = 0;
  bool measured = false;
  for (const auto& [bytes, rtt] : fastest_) {
    if (bytes < small_bytes + kSpanForASlope) {
      continue;
    }
    const double rise = static_cast<double>((rtt - small_rtt).count());
    const double this_slope = rise / static_cast<double>(bytes - small_bytes);
    slope = measured ? std::min(slope, this_slope) : this_slope;
    measured = true;
  }
  // Links so fast that the bytes add nothing measurable still count a
  // little, so that a measured slope is never taken for none.
  return measured ? std::max(slope, 1e-6) : 0;
}

void PacketWait::Outran(std::uint32_t out_bytes, std::uint32_t back_bytes, std::uint64_t ahead,
                        std::chrono::microseconds round_trip) {
  Observe(out_bytes, back_bytes, round_trip);
  const std::chrono::microseconds small = fastest_.begin()->second;
  const std::uint32_t bytes = out_bytes + back_bytes;
  const double own = bytes > kSmallBytes ? static_cast<double>(bytes - kSmallBytes) : 0.0;
  const double carried = own + static_cast<double>(ahead);
  if (round_trip <= small || carried <= 0) {
    return;
  }
  // As if all of it were the bytes' time: the wait's own room is on top.
  outran_ = std::max(outran_, static_cast<double>((round_trip - small).count()) / carried);
}

double PacketWait::MicrosPerByte() const {
  const double measured = MeasuredMicrosPerByte();
  if (measured > 0) {
    return std::max(measured, outran_);
  }
  double assumed = 1e6 / kSlowestAssumedLink;
  // A small probe's bytes crossed every link too, so its round trip is the
  // most that they can have taken: a path whose small round trip is short
  // is not as slow as the assumed link.
  if (!fastest_.empty()) {
    const auto& [small_bytes, small_rtt] = *fastest_.begin();
    assumed = std::min(assumed, static_cast<double>(small_rtt.count()) / small_bytes);
  }
  return std::max(assumed, outran_);
}

std::chrono::microseconds PacketWait::Allowance(std::uint32_t out_bytes, std::uint32_t back_bytes,
                                                std::uint64_t ahead) const {
  const double per_byte = MicrosPerByte();
  const std::uint32_t bytes = out_bytes + back_bytes;
  const double own = bytes > kSmallBytes ? static_cast<double>(bytes - kSmallBytes) : 0.0;
  const double micros = kMargin * per_byte * (own + static_cast<double>(ahead));
  return std::chrono::microseconds(static_cast<std::int64_t>(std::ceil(micros)));
}

}  // namespace quarnel::path
