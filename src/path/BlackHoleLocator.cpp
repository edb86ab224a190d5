#include "path/BlackHoleLocator.h"

#include <algorithm>

namespace quarnel::path {

Step BlackHoleLocator::Plan(int distance, std::uint32_t large_size, TimePoint now, int silences) {
  if (!started_) {
    started_ = true;
    if (distance <= 1)
      return Found(0, 0);
    Step step;
    step.phase = Phase::kLocatingHop;
    for (int ttl = 1; ttl < distance; ++ttl)
      Send(step, static_cast<std::uint8_t>(ttl), false, large_size, now);
    return step;
  }
  Step step;
  step.phase = Phase::kLocatingHop;
  std::uint8_t last_answered = 0;
  for (const auto& [ttl, state] : ttls_) {
    if (state.pending > 0)
      return step;
    if (state.answered)
      last_answered = std::max(last_answered, ttl);
  }
  // The first TTL whose large probe drew nothing, past the last that drew
  // "time exceeded": make sure of its silence before naming it.
  const int first_silent = last_answered + 1;
  if (first_silent >= distance)
    return Found(last_answered, static_cast<std::uint8_t>(distance));
  const auto ttl = static_cast<std::uint8_t>(first_silent);
  TtlState& state = ttls_[ttl];
  if (state.counted_silences >= silences || state.tries >= silences + kMaxTries - kMaxProbes)
    return Found(last_answered, ttl);
  if (!state.retry_at)
    state.retry_at = std::max(now, state.last_sent + kTimeoutFloor) + Backoff(state.tries);
  if (*state.retry_at > now) {
    step.WakeAt(*state.retry_at);
    return step;
  }
  // Where more silences are wanted than the usual three, several pairs go
  // at once: their silences tell as much as one after another.
  const int volley = std::clamp(silences - state.counted_silences - 2, 1, kVerifyVolley);
  for (int i = 0; i < volley; ++i)
    Send(step, ttl, true, large_size, now);
  return step;
}

Step BlackHoleLocator::Found(std::uint8_t last_answered, std::uint8_t first_silent) {
  located_ = true;
  last_answered_ = last_answered;
  first_silent_ = first_silent;
  Step step;
  step.phase = Phase::kLocatingHop;
  step.done = true;
  return step;
}

void BlackHoleLocator::Send(Step& step, std::uint8_t ttl, bool with_control,
                            std::uint32_t large_size, TimePoint now) {
  TtlState& state = ttls_[ttl];
  ++state.tries;
  state.retry_at.reset();
  state.last_sent = now;
  const std::uint32_t tag = next_tag_;
  next_tag_ += 2;
  Pair& pair = state.pairs[tag];
  pair.has_control = with_control;
  // The large probe first, the small one right behind it: a router that
  // limits its "time exceeded" answers the first of two, so only an answer
  // to the small one after a silent large one makes that silence count.
  step.Probe(ProbePurpose::kHopSize, large_size, ttl, false);
  step.probes.back().tag = tag;
  ++pair.pending;
  ++state.pending;
  if (with_control) {
    step.Probe(ProbePurpose::kHop, small_, ttl, false);
    step.probes.back().tag = tag + 1;
    step.probes.back().with_previous = true;
    ++pair.pending;
    ++state.pending;
  }
}

void BlackHoleLocator::OnOutcome(std::uint8_t ttl, std::uint32_t tag, const EchoOutcome& outcome,
                                 bool small_answered_there) {
  auto it = ttls_.find(ttl);
  if (it == ttls_.end())
    return;
  TtlState& state = it->second;
  auto pair_it = state.pairs.find(tag & ~1u);
  if (pair_it == state.pairs.end())
    return;
  Pair& pair = pair_it->second;
  state.pending = std::max(0, state.pending - 1);
  pair.pending = std::max(0, pair.pending - 1);
  const bool control = (tag & 1u) != 0;
  const bool answered =
      outcome.kind == EchoOutcomeKind::kTimeExceeded || outcome.kind == EchoOutcomeKind::kReply;
  if (control) {
    pair.control_answered = pair.control_answered || answered;
  } else if (outcome.kind == EchoOutcomeKind::kTimeExceeded) {
    state.answered = true;
  } else if (!answered) {
    pair.large_silent = true;
  }
  if (pair.pending > 0)
    return;
  // A silent large probe counts once a small one at the same TTL was
  // answered: its twin, or for the first round the sweep before it.
  const bool small_answered = pair.has_control ? pair.control_answered : small_answered_there;
  if (pair.large_silent && small_answered)
    ++state.counted_silences;
  state.pairs.erase(pair_it);
}

}  // namespace quarnel::path
