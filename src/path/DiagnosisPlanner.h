// The planner: runs the diagnosis's parts in turn after every event, sends
// what they ask for, routes each finished probe to the part that asked for
// it, and draws the verdict once the parts are done.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "path/BlackHoleLocator.h"
#include "path/CarrierSilence.h"
#include "path/DestinationPacer.h"
#include "path/HopFinder.h"
#include "path/LossSample.h"
#include "path/ProbeLedger.h"
#include "path/ProtocolPlan.h"
#include "path/ReportPlacer.h"
#include "path/SizeSearch.h"

namespace quarnel::path {

class DiagnosisPlanner {
 public:
  DiagnosisPlanner(EchoEngine& engine, DiagnosisRequest request);
  ~DiagnosisPlanner();
  DiagnosisPlanner(const DiagnosisPlanner&) = delete;
  DiagnosisPlanner& operator=(const DiagnosisPlanner&) = delete;

  void Start();
  bool Advance(const std::vector<FinishedProbe>& finished);
  std::optional<TimePoint> NextWake() const;
  bool Finished() const { return finished_; }
  void Stop();
  const PathReport& Report() const { return report_; }

 private:
  // The router that reported `mtu` as the hop that narrows the path to it.
  Hop NarrowingHop(const IpAddress& from, std::uint32_t mtu) const;
  // Which part asked for a probe, so that its answer goes back there.
  enum class Part : std::uint8_t { kReachability, kSearch, kHops, kLocator, kLoss, kPlacer };

  std::size_t Send(Part part, const ProbeWant& want, std::optional<BatchId> batch);
  // Sends what a step asks for and arms its wake-up; `batch` is the batch
  // that its batched probes join (empty: a new one).
  void Apply(Part part, const Step& step, std::optional<BatchId> batch = std::nullopt);
  void Forget(Part part);
  // Sends what the pacer lets go now, and asks to be woken for the rest.
  void Release();

  void Finish(std::size_t index, const EchoOutcome& outcome);
  void Route(std::size_t index, const EchoOutcome& outcome);
  void SearchLearns(std::size_t index, const EchoOutcome& outcome, std::optional<BatchId> batch,
                    std::uint32_t tag = 0);
  void OnReachability(const EchoOutcome& outcome);
  // The small echoes' size where this host's own link is narrower than a
  // ping's: its MTU.
  void FitSmallEchoesToTheLink();
  // A reachability echo refused for its size shows a path narrower than
  // the small echoes: they shrink to the MTU it names (the family's least
  // where it names none it could be), and the run begins again with them.
  // False where they cannot shrink.
  bool ShrinkSmallEchoes(const EchoOutcome& outcome);

  void Plan();
  void DropProbesPastTheDestination();
  bool OutOfBudget() const;
  std::pair<int, int> PathLoss() const;
  void PlanReachability();
  void Restart();
  void PlanLocate();
  bool UnexplainedSilence() const;
  bool BlackHoleSuspected() const;
  bool SizeDependentLoss() const;
  std::uint32_t SizeToSample() const;
  bool LossSampled();
  bool HoleCrossedMeanwhile() const;
  std::set<std::uint8_t> OverdueHops();
  void SearchLossy();
  bool HopsKnown();
  std::vector<ReportPlacer::Reporter> UnseenReporters() const;
  bool ReportersPlaced();
  void Converged();
  void Conclude();
  std::uint32_t ReorderedReports() const;
  std::uint32_t ReportedBeyondBlackHole() const;
  void BuildHops(bool final);
  void NoAnswer();
  // Moves on to the next protocol of the run; false when none is left.
  bool NextProtocol();
  // The current protocol cannot be sent (TCP without raw sockets): the
  // next one, else back to the last one that went out, whose rounds of
  // reachability probes were cut short by the move; false when none is.
  bool PassOverRefused();
  // Sends the next protocol's probes beside the current one's once the
  // destination's silence to them is telling (see CarrierSilence); true
  // when it did.
  bool MoveOnEarly();
  // Where the destination answered a protocol tried before while the
  // current one drew nothing from it, goes back to that one.
  void TakeLateAnswer();
  // Starts the size search over with the current protocol, what earlier
  // searches learnt from the routers kept.
  void CarryOn(std::optional<BatchId> batch);
  // The routers' probes of a protocol tried before the current one, with
  // TTLs that reach as far as the destination: it answers the current one,
  // and theirs would only wait out a router's long wait for nothing.
  void DropEarlierProtocolsPastTheRouters();
  // Whether probes of the protocols tried before the current one are still
  // awaited: the destination may yet answer them.
  bool AwaitingEarlierProtocols() const;
  // Whether a probe went with the protocol (and port) the run uses now.
  bool OfCurrentCarrier(const ProbeRecord& record) const;
  // How long every protocol before the current one went unanswered.
  std::chrono::microseconds OthersUnansweredFor() const;
  // Keeps the hops and the bound that the routers' answers give; false when
  // nothing at all answered.
  bool KeepWhatThePathTold();
  void Arm(TimePoint at);
  void Stamp();
  void Update();
  void End();

  EchoEngine& engine_;
  PathReport report_;
  AddressFamily family_;
  std::uint32_t small_ = 84;
  TimePoint start_{};
  bool started_ = false;
  bool finished_ = false;
  bool changed_ = false;

  ProbeLedger ledger_;
  std::map<std::size_t, Part> owner_;          // record -> the part that asked for it
  std::map<std::size_t, std::uint32_t> tags_;  // record -> its part's mark, where it has one
  std::optional<TimePoint> timer_;             // for retries that wait their turn
  // Probes that wait for the pacer, in the order asked for.
  struct Held {
    Part part;
    ProbeWant want;
    std::optional<BatchId> batch;
  };
  DestinationPacer pacer_;
  std::vector<Held> held_;
  // The probes the pacer let go, by record: the first record of their slot.
  std::map<std::size_t, std::size_t> paced_;
  struct Slot {
    int pending = 0;
    bool answered = false;
    bool small_lost = false;
  };
  std::map<std::size_t, Slot> slots_;  // by their first record

  bool reachable_ = false;
  bool fatal_ = false;  // a refusal that every further probe would meet too
  int small_sent_ = 0;  // small echoes that finished, having been sent
  int small_lost_ = 0;  // those that drew nothing: the path loses packets
  int reachability_rounds_ = 0;
  // What carries the probes, and the protocols left to try; when the
  // current one's reachability began; and the reports that the searches
  // of earlier protocols had.
  ProtocolPlan protocols_;
  TimePoint reach_start_{};
  // When each protocol's first probes went out, in the plan's order, and
  // the ones that this host could not send.
  std::vector<std::pair<ProbeCarrier, TimePoint>> carrier_starts_;
  std::vector<ProbeCarrier> refused_;
  // How soon the destination's silence tells, from the routers' answers;
  // and a protocol tried before that the destination answered late.
  CarrierSilence silence_;
  std::optional<ProbeCarrier> late_answer_;
  std::vector<TooBigReport> kept_reports_;
  std::optional<EchoOutcome> first_failure_;

  std::optional<SizeSearch> search_;
  bool path_changed_ = false;
  // Reports that a restart followed: the restart was a change of the path
  // unless the echoes contradict the same report again.
  std::vector<ReportOf> suspects_;
  int restarts_ = 0;

  HopFinder hops_;
  std::optional<LossSample> loss_;
  std::mt19937 order_;               // draws the order within a sample's pairs
  std::set<std::uint32_t> sampled_;  // the sizes that a sample of loss was of
  std::optional<BlackHoleLocator> locator_;
  std::size_t locator_start_ = 0;  // the record of its first probe
  std::optional<ReportPlacer> placer_;
  std::uint8_t black_hole_hop_ = 0;
  std::uint8_t vanish_from_ = 0;
};

}  // namespace quarnel::path
