#include "measure/Benchmark.h"

#include <cstdint>
#include <string>

#include "probe/library/EchoProbes.h"
#include "rules/IcmpStatusCodes.h"
#include "rules/RateText.h"

namespace quarnel {
namespace {

constexpr const char* kStart = "Start";
constexpr const char* kStop = "Stop";

std::string StepStatusText(std::int32_t status) {
  switch (status) {
    case IP_SUCCESS:
      return "Success";
    case IP_DEST_HOST_UNREACHABLE:
      return "host unreachable";
    case IP_REQ_TIMED_OUT:
      return "Timeout";
    default:
      return std::to_string(status);
  }
}

}  // namespace

// All figures are 64-bit. A size is at most Max PacketSize in magnitude (the
// step number never passes Steps, and the step size is Max PacketSize div
// Steps), so a size times 1000 cannot overflow; nor can a total over any
// number of steps that a 32-bit Steps allows.
BenchmarkEnd StartBenchmark(WindowOperations& window, bool& FStopBenchmark, IcmpLibrary& library) {
  BenchmarkEnd end;
  if (window.StartCaption() != kStart) {
    FStopBenchmark = true;
    window.SetStartCaption(kStart);
    end.stop_request = true;
    return end;
  }

  window.SetStartCaption(kStop);
  window.RemoveAllRows(ResultList::Stats);
  std::int64_t total_bytes = 0;
  std::int64_t total_time = 0;
  FStopBenchmark = false;

  for (std::int64_t step = 1;; ++step) {
    // Read once and used for the step size too: no event runs in between, so
    // the divisor is the value that just passed the test, at least 1.
    const std::int64_t steps = window.NumericValue(NumericInput::Steps);
    if (step > steps || FStopBenchmark)
      break;

    const std::int64_t step_size = window.NumericValue(NumericInput::Packet) / steps;
    const std::int64_t size = step * step_size;
    std::int32_t elapsed = 0;
    const ProbeOutcome probe =
        TimedProbe(library, window.HostText(HostBox::BenchMark), size, true, elapsed);
    const std::int32_t status = probe.status;

    const std::size_t row = window.AppendRow(ResultList::Stats, std::to_string(step));
    window.SetRowOutcome(ResultList::Stats, row, probe);
    window.AddCell(ResultList::Stats, row, std::to_string(size));
    // Nothing sent, nothing timed and nothing rated: the probe layer knows.
    const bool sent = probe.sent;
    const std::int64_t time = !sent ? 0 : elapsed <= 0 ? 1 : elapsed;
    window.AddCell(ResultList::Stats, row, std::to_string(time));
    window.AddCell(ResultList::Stats, row, RateText(sent ? size * 1000 / time : 0));

    ++end.steps;
    end.last = probe;
    if (status == IP_SUCCESS) {
      ++end.answered;
      total_bytes += size;
      total_time += time;
      window.SetTotal(TotalLabel::Sent, std::to_string(total_bytes));
      window.SetTotal(TotalLabel::Time, std::to_string(total_time));
      window.SetTotal(TotalLabel::Trough, RateText(total_bytes * 1000 / total_time));
    }
    window.AddCell(ResultList::Stats, row, StepStatusText(status));

    // Where a Stop click, or any other handler, gets its turn.
    window.ProcessPendingEvents();
  }

  window.SetStartCaption(kStart);
  return end;
}

}  // namespace quarnel
