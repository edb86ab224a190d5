/*
 * Puts a token bucket and a first-in, first-out queue in front of another engine. SendFor gives a
 * probe an id of its own and either passes it on at once or queues it; Release, run by each send
 * and each Collect, moves queued probes on as tokens come in. Two maps tie these ids to the inner
 * engine's until the probe is collected or cancelled. NextDeadline and Wait take in the next
 * token's time, so that a driver wakes for the queue too, but it is Collect that then sends.
 */
#include "exporter/RateCappedEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quarnel::exporter {

// With a cap of 100 the burst is 5 and the refill 95 a second, 100 together. With a cap of 1 the
// burst would leave no refill, so half the cap, 0.5, is used.
BucketSize BucketFor(double per_second) {
  BucketSize bucket;
  bucket.burst = static_cast<std::size_t>(std::max(1.0, per_second / 20));
  // Any second holds the burst and a second's refill at the most.
  bucket.refill_per_second =
      std::max(per_second - static_cast<double>(bucket.burst), per_second / 2);
  return bucket;
}

// The bucket starts full. The floors keep the rate above zero, as NextToken divides by it, and the
// burst at one token, without which no probe could leave.
RateCappedEngine::RateCappedEngine(EchoEngine& inner, double per_second, std::size_t burst)
    : inner_(inner),
      per_second_(std::max(per_second, 1e-3)),
      burst_(static_cast<double>(std::max<std::size_t>(burst, 1))),
      tokens_(burst_),
      refilled_(inner.Now()) {}

void RateCappedEngine::Refill() {
  const EngineClock::time_point now = inner_.Now();
  const double elapsed = std::chrono::duration<double>(now - refilled_).count();
  if (elapsed > 0)
    tokens_ = std::min(burst_, tokens_ + elapsed * per_second_);
  refilled_ = now;
}

// Callers check for a whole token first. An account closed while its probe waited has no ledger,
// so then only the overall count grows.
void RateCappedEngine::SendNow(Account account, ProbeId id, const EchoRequest& request) {
  tokens_ -= 1;
  const ProbeId inner = inner_.Send(request);
  outer_of_inner_[inner] = id;
  inner_of_outer_[id] = inner;
  ++released_;
  if (const auto ledger = ledgers_.find(account); ledger != ledgers_.end())
    ++ledger->second.released;
}

void RateCappedEngine::Enqueue(Account account, ProbeId id, const EchoRequest& request) {
  Waiting waiting{account, id, request, {request.payload_data.begin(), request.payload_data.end()}};
  // The caller's payload may be gone by the time the probe leaves, so the view is dropped here and
  // Release points it at the copy.
  waiting.request.payload_data = {};
  queue_.push_back(std::move(waiting));
  if (const auto ledger = ledgers_.find(account); ledger != ledgers_.end()) {
    if (ledger->second.queued++ == 0)
      ledger->second.holding_since = inner_.Now();
  }
}

void RateCappedEngine::Dequeued(Account account) {
  const auto ledger = ledgers_.find(account);
  if (ledger == ledgers_.end())
    return;
  // Overlapping waits count once: probes queued from 0 to 30 ms and from 10 to 50 ms hold the
  // account for 50 ms, not 70.
  if (--ledger->second.queued == 0)
    ledger->second.held += inner_.Now() - ledger->second.holding_since;
}

RateCappedEngine::Account RateCappedEngine::OpenAccount() {
  const Account account = next_account_++;
  ledgers_.emplace(account, Ledger{});
  return account;
}

void RateCappedEngine::CloseAccount(Account account) {
  ledgers_.erase(account);
}

EngineClock::duration RateCappedEngine::Held(Account account) const {
  const auto ledger = ledgers_.find(account);
  if (ledger == ledgers_.end())
    return {};
  EngineClock::duration held = ledger->second.held;
  if (ledger->second.queued != 0)
    held += inner_.Now() - ledger->second.holding_since;
  return held;
}

bool RateCappedEngine::Holding(Account account) const {
  const auto ledger = ledgers_.find(account);
  return ledger != ledgers_.end() && ledger->second.queued != 0;
}

std::size_t RateCappedEngine::ReleasedFor(Account account) const {
  const auto ledger = ledgers_.find(account);
  return ledger == ledgers_.end() ? 0 : ledger->second.released;
}

void RateCappedEngine::Release() {
  Refill();
  while (!queue_.empty() && tokens_ >= 1) {
    Waiting waiting = std::move(queue_.front());
    queue_.pop_front();
    waiting.request.payload_data = waiting.payload;
    // Off the queue first, so that the account's hold ends as the probe leaves.
    Dequeued(waiting.account);
    SendNow(waiting.account, waiting.id, waiting.request);
  }
}

ProbeId RateCappedEngine::Send(const EchoRequest& request) {
  return SendFor(0, request);
}

ProbeId RateCappedEngine::SendFor(Account account, const EchoRequest& request) {
  const ProbeId id = next_id_++;
  // Older probes go first: the new one leaves at once only if this empties the queue and a token
  // remains.
  Release();
  if (queue_.empty() && tokens_ >= 1)
    SendNow(account, id, request);
  else
    Enqueue(account, id, request);
  return id;
}

void RateCappedEngine::Cancel(ProbeId id) {
  const auto queued =
      std::find_if(queue_.begin(), queue_.end(), [id](const Waiting& w) { return w.id == id; });
  // A queued probe has used no token and has no inner id, so taking it off the queue is enough.
  if (queued != queue_.end()) {
    const Account account = queued->account;
    queue_.erase(queued);
    Dequeued(account);
    return;
  }
  const auto inner = inner_of_outer_.find(id);
  if (inner == inner_of_outer_.end())
    return;
  inner_.Cancel(inner->second);
  outer_of_inner_.erase(inner->second);
  inner_of_outer_.erase(inner);
}

std::size_t RateCappedEngine::Outstanding() const {
  return inner_.Outstanding() + queue_.size();
}

// Needs a non-empty queue, as std::clamp must not get an upper bound below its lower bound of 1.
// With a burst of 20, 3 queued probes, 0.5 tokens and a refill of 100 a second, it waits for 3
// tokens, which takes 25 ms.
EngineClock::time_point RateCappedEngine::NextToken() const {
  const EngineClock::time_point now = inner_.Now();
  const double tokens = std::min(
      burst_, tokens_ + std::chrono::duration<double>(now - refilled_).count() * per_second_);
  // A long queue is woken for a few probes at a time, not for every one: a
  // wake-up costs more than the probe, and a few milliseconds more in the
  // queue are nothing to a diagnosis.
  const double wanted = std::clamp(std::floor(burst_ / 4), 1.0, static_cast<double>(queue_.size()));
  if (tokens >= wanted)
    return now;
  const auto wait = std::chrono::duration<double>((wanted - tokens) / per_second_);
  // Rounded up, so that the wait does not end a tick before the tokens are there.
  return now + std::chrono::ceil<EngineClock::duration>(wait);
}

std::optional<EngineClock::time_point> RateCappedEngine::NextDeadline() const {
  std::optional<EngineClock::time_point> next = inner_.NextDeadline();
  if (!queue_.empty()) {
    const EngineClock::time_point token = NextToken();
    next = next ? std::min(*next, token) : token;
  }
  return next;
}

std::vector<FinishedProbe> RateCappedEngine::Collect() {
  Release();
  std::vector<FinishedProbe> finished = inner_.Collect();
  std::size_t kept = 0;
  for (FinishedProbe& probe : finished) {
    const auto outer = outer_of_inner_.find(probe.id);
    if (outer == outer_of_inner_.end())
      continue;  // not sent through this engine
    probe.id = outer->second;
    probe.request.payload_data = {};  // only ever valid during the send
    inner_of_outer_.erase(outer->second);
    outer_of_inner_.erase(outer);
    finished[kept++] = std::move(probe);
  }
  finished.resize(kept);
  return finished;
}

void RateCappedEngine::Wait(std::optional<EngineClock::time_point> until) {
  if (!queue_.empty()) {
    const EngineClock::time_point token = NextToken();
    until = until ? std::min(*until, token) : token;
  }
  inner_.Wait(until);
}

}  // namespace quarnel::exporter
