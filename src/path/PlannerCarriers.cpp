// The planner's choice of what carries the probes: echoes first and, where
// the destination answers none while the routers do, the next protocol of
// the plan beside them; back to an earlier one that the destination
// answered late.
#include <algorithm>
#include <chrono>

#include "path/DiagnosisPlanner.h"

namespace quarnel::path {

bool DiagnosisPlanner::NextProtocol() {
  if (protocols_.Forced() || OutOfBudget() || !protocols_.Next())
    return false;
  // What answered the last protocol's probes stays: the routers, their
  // reports. Its probes still out keep waiting, and an answer to them is
  // still taken (TakeLateAnswer). The size search starts again with the new
  // carrier, beside its first small probes, as the run began.
  reach_start_ = engine_.Now();
  reachability_rounds_ = 1;
  const BatchId batch = ledger_.NewBatch();
  CarryOn(batch);
  std::size_t last = 0;
  for (int i = 0; i < kReachabilityEchoes; ++i)
    last = Send(Part::kReachability, ProbeWant{ProbePurpose::kReachability, small_, kFullTtl, true},
                batch);
  // An engine that keeps a rate may hold them behind the probes before:
  // their silence counts from when they leave.
  reach_start_ = std::max(reach_start_, start_ + report_.probes[last].sent_at);
  carrier_starts_.emplace_back(protocols_.Current(), reach_start_);
  Apply(Part::kSearch, search_->Start(engine_.Now()), batch);
  Arm(reach_start_ + kReachabilitySpacing);
  return true;
}

bool DiagnosisPlanner::PassOverRefused() {
  refused_.push_back(protocols_.Current());
  if (NextProtocol())
    return true;
  for (auto stint = carrier_starts_.rbegin(); stint != carrier_starts_.rend(); ++stint) {
    const ProbeCarrier carrier = stint->first;
    if (std::find(refused_.begin(), refused_.end(), carrier) != refused_.end())
      continue;
    const auto rounds =
        std::count_if(report_.probes.begin(), report_.probes.end(), [&](const ProbeRecord& record) {
          return record.purpose == ProbePurpose::kReachability &&
                 ProbeCarrier{record.protocol, record.port} == carrier;
        });
    if (rounds >= kReachabilityRounds * kReachabilityEchoes || !protocols_.Back(carrier))
      return false;
    // Its rounds go on where they stopped, on their own schedule; its size
    // search starts over, its earlier probes being forgotten.
    reach_start_ = stint->second;
    reachability_rounds_ = static_cast<int>(rounds) / kReachabilityEchoes;
    CarryOn(std::nullopt);
    return true;
  }
  return false;
}

void DiagnosisPlanner::CarryOn(std::optional<BatchId> batch) {
  Forget(Part::kReachability);
  Forget(Part::kSearch);
  Forget(Part::kLoss);
  Forget(Part::kLocator);
  ledger_.Carry(protocols_.Current().protocol, protocols_.Current().port);
  first_failure_.reset();
  fatal_ = false;
  kept_reports_.insert(kept_reports_.end(), search_->Reports().begin(), search_->Reports().end());
  search_.emplace(family_, report_.interface_mtu, reachable_, std::vector<ReportOf>{}, small_);
  if (!batch)
    Apply(Part::kSearch, search_->Start(engine_.Now()));
}

bool DiagnosisPlanner::MoveOnEarly() {
  if (protocols_.Forced() || protocols_.Left() == 0)
    return false;
  // Only silence, or echoes that ran out of hops: an error from a router
  // ("unreachable") is an answer of its own, and the full wait tells it.
  if (first_failure_ && first_failure_->kind != EchoOutcomeKind::kTimeout &&
      first_failure_->kind != EchoOutcomeKind::kTimeExceeded)
    return false;
  const std::optional<std::chrono::microseconds> wait =
      silence_.MoveOnAfter(report_.request.probe_timeout);
  if (!wait)
    return false;
  if (engine_.Now() < reach_start_ + *wait) {
    Arm(reach_start_ + *wait);
    return false;
  }
  return NextProtocol();
}

void DiagnosisPlanner::TakeLateAnswer() {
  if (!late_answer_)
    return;
  const ProbeCarrier carrier = *late_answer_;
  late_answer_.reset();
  // The current protocol has drawn its own answer meanwhile: it goes on.
  if (reachable_ || !protocols_.Back(carrier))
    return;
  reachable_ = true;
  CarryOn(std::nullopt);
}

void DiagnosisPlanner::DropEarlierProtocolsPastTheRouters() {
  if (protocols_.Tried().size() < 2)
    return;
  for (auto it = owner_.begin(); it != owner_.end();) {
    const ProbeRecord& record = report_.probes[it->first];
    if (it->second == Part::kHops && record.ttl >= hops_.Distance() && !OfCurrentCarrier(record)) {
      ledger_.Drop(it->first);
      hops_.OnOwnProbe(record.ttl);
      changed_ = true;
      it = owner_.erase(it);
    } else {
      ++it;
    }
  }
}

bool DiagnosisPlanner::AwaitingEarlierProtocols() const {
  return protocols_.Tried().size() > 1 && ledger_.NextDeadline().has_value();
}

bool DiagnosisPlanner::OfCurrentCarrier(const ProbeRecord& record) const {
  return ProbeCarrier{record.protocol, record.port} == protocols_.Current();
}

std::chrono::microseconds DiagnosisPlanner::OthersUnansweredFor() const {
  std::optional<std::chrono::microseconds> shortest;
  const auto timeout =
      std::chrono::duration_cast<std::chrono::microseconds>(report_.request.probe_timeout);
  for (const auto& [carrier, start] : carrier_starts_) {
    if (carrier == protocols_.Current())
      continue;
    const auto waited = std::min(
        timeout, std::chrono::duration_cast<std::chrono::microseconds>(engine_.Now() - start));
    shortest = std::min(shortest.value_or(waited), waited);
  }
  return shortest.value_or(std::chrono::microseconds{0});
}

}  // namespace quarnel::path
