/*
 * Keeps the diagnosis on the stack while RunSteps drives it; the report is returned by value, so
 * it outlives the diagnosis.
 */
#include "path/PathDiagnosis.h"
#include "path/RunSteps.h"

namespace quarnel::path {

PathReport RunDiagnosis(EchoEngine& engine, DiagnosisRequest request,
                        const std::function<void(const PathReport&)>& progress,
                        const std::function<bool()>& stop) {
  PathDiagnosis diagnosis(engine, std::move(request));
  return RunSteps(engine, diagnosis, progress, stop);
}

}  // namespace quarnel::path
