#include "path/PathDiagnosis.h"

namespace quarnel::path {

PathReport RunDiagnosis(EchoEngine& engine, DiagnosisRequest request,
                        const std::function<void(const PathReport&)>& progress,
                        const std::function<bool()>& stop) {
  PathDiagnosis diagnosis(engine, std::move(request));
  diagnosis.Start();
  if (progress)
    progress(diagnosis.Report());
  while (!diagnosis.Finished()) {
    if (stop && stop()) {
      diagnosis.Stop();
      break;
    }
    engine.Wait(diagnosis.NextWake());
    if (diagnosis.Advance(engine.Collect()) && progress)
      progress(diagnosis.Report());
  }
  return diagnosis.Report();
}

}  // namespace quarnel::path
