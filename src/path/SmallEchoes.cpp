// The small echoes on paths narrower than a ping's 84 bytes (IPv4 links of
// 68 to 83 bytes): they shrink to what the path carries, down to the least
// MTU that the family allows, so that the search can go down there too.
#include "path/DiagnosisPlanner.h"

namespace quarnel::path {

void DiagnosisPlanner::FitSmallEchoesToTheLink() {
  const std::uint32_t link = report_.interface_mtu;
  if (link >= SmallestLinkMtu(family_) && link < small_) {
    small_ = link;
    hops_.Resize(small_);
  }
}

bool DiagnosisPlanner::ShrinkSmallEchoes(const EchoOutcome& outcome) {
  const std::uint32_t least = SmallestLinkMtu(family_);
  if (outcome.kind != EchoOutcomeKind::kTooBig || reachable_ || small_ <= least)
    return false;
  // A report that names no MTU, or one below what any link may have,
  // leaves only the sizes from the least up.
  const std::uint32_t named = outcome.next_hop_mtu;
  const std::uint32_t small = named >= least && named < small_ ? named : least;
  small_ = small;
  hops_.Resize(small_);
  // The echoes of the old size are forgotten as they come in, and the
  // reachability echoes, the search and its rounds start again.
  Forget(Part::kReachability);
  Forget(Part::kSearch);
  first_failure_.reset();
  reach_start_ = engine_.Now();
  reachability_rounds_ = 1;
  const BatchId batch = ledger_.NewBatch();
  for (int i = 0; i < kReachabilityEchoes; ++i)
    Send(Part::kReachability, ProbeWant{ProbePurpose::kReachability, small_, kFullTtl, true},
         batch);
  search_.emplace(family_, report_.interface_mtu, reachable_, suspects_, small_);
  Apply(Part::kSearch, search_->Start(engine_.Now()), batch);
  Arm(reach_start_ + kReachabilitySpacing);
  return true;
}

}  // namespace quarnel::path
