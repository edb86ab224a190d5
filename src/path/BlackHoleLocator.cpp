/*
 * Finds the pair of TTLs between which large echoes vanish. The first Plan call sends a large
 * probe for each TTL short of the distance; later calls wait for the outcomes, then retest the
 * first silent TTL with a small probe beside the large one. OnOutcome counts the silences, and
 * Plan names the hop once enough are counted or the tries run out.
 */
#include "path/BlackHoleLocator.h"

#include <algorithm>

namespace quarnel::path {

Step BlackHoleLocator::Plan(int distance, std::uint32_t large_size, TimePoint now) {
  if (!started_) {
    started_ = true;
    // No router lies before the destination, so there is nothing to probe.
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
    // The highest answer wins over silences below it: answers at 1 and 3 with silence at 2 give 3,
    // so TTL 4 is tested next.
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
  if (state.counted_silences >= kMaxProbes || state.tries >= kMaxTries)
    return Found(last_answered, ttl);
  // Set once per try and cleared by Send, so repeated Plan calls don't push the retry back.
  if (!state.retry_at)
    state.retry_at = std::max(now, state.last_sent + kTimeoutFloor) + Backoff(state.tries);
  if (*state.retry_at <= now)
    Send(step, ttl, true, large_size, now);
  else
    step.WakeAt(*state.retry_at);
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
  state.large_silent = false;
  state.control_answered = false;
  state.has_control = with_control;
  state.last_sent = now;
  if (with_control) {
    step.Probe(ProbePurpose::kHop, small_, ttl, false);
    ++state.pending;
  }
  step.Probe(ProbePurpose::kHopSize, large_size, ttl, false);
  ++state.pending;
}

void BlackHoleLocator::OnOutcome(std::uint8_t ttl, bool control, const EchoOutcome& outcome,
                                 bool small_answered_there) {
  auto it = ttls_.find(ttl);
  if (it == ttls_.end())
    return;
  TtlState& state = it->second;
  state.pending = std::max(0, state.pending - 1);
  const bool answered =
      outcome.kind == EchoOutcomeKind::kTimeExceeded || outcome.kind == EchoOutcomeKind::kReply;
  if (control) {
    state.control_answered = state.control_answered || answered;
  } else if (outcome.kind == EchoOutcomeKind::kTimeExceeded) {
    state.answered = true;
  } else if (!answered) {
    // A reply to a large probe gets here as neither answer nor silence.
    state.large_silent = true;
  }
  // The try is judged only when its probes are all in, as the control may finish last.
  if (state.pending > 0 || !state.large_silent)
    return;
  // A silent large probe counts once a small one at the same TTL was
  // answered: its twin, or for the first round the sweep before it.
  const bool small_answered = state.has_control ? state.control_answered : small_answered_there;
  if (small_answered)
    ++state.counted_silences;
}

}  // namespace quarnel::path
