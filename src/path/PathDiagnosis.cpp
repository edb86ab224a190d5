/*
 * Forwards every public call to a DiagnosisPlanner held behind a pointer, so the public header
 * needs neither the planner's type nor its includes.
 */
#include "path/PathDiagnosis.h"

#include <utility>

#include "path/DiagnosisPlanner.h"

namespace quarnel::path {

class PathDiagnosis::Impl : public DiagnosisPlanner {
 public:
  using DiagnosisPlanner::DiagnosisPlanner;
};

PathDiagnosis::PathDiagnosis(EchoEngine& engine, DiagnosisRequest request)
    : impl_(std::make_unique<Impl>(engine, std::move(request))) {}
// Defined here, where Impl is complete: unique_ptr cannot delete the incomplete type that the
// header declares.
PathDiagnosis::~PathDiagnosis() = default;
void PathDiagnosis::Start() {
  impl_->Start();
}
bool PathDiagnosis::Advance(const std::vector<FinishedProbe>& finished) {
  return impl_->Advance(finished);
}
std::optional<EngineClock::time_point> PathDiagnosis::NextWake() const {
  return impl_->NextWake();
}
bool PathDiagnosis::Finished() const {
  return impl_->Finished();
}
void PathDiagnosis::Stop() {
  impl_->Stop();
}
const PathReport& PathDiagnosis::Report() const {
  return impl_->Report();
}

}  // namespace quarnel::path
