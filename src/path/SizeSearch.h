// The size search: the largest don't-fragment echo that passes and the
// smallest above it that does not, from the usual MTUs all at once, the
// routers' reports, and quartering what is left. It keeps the reports it
// followed, and notices answers that cannot all be true of one path.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "path/PlanStep.h"

namespace quarnel::path {

// A router's "too big" that the search followed.
struct TooBigReport {
  IpAddress from;
  std::uint32_t mtu = 0;
  std::uint32_t size = 0;
  std::size_t probe = 0;  // the record of the probe it answered
};

// A router and the next-hop MTU it named.
struct ReportOf {
  IpAddress from;
  std::uint32_t mtu = 0;
  bool operator==(const ReportOf&) const = default;
};

// Answers that disagree (a size passed and drew a report, two routers
// reported on one size, or a report names an MTU below a size that passed)
// are asked again, all at once: which sizes pass and who reports on them now
// tells several ways apart from a wrong report and from a path that changed.
// What the size search keeps of such a check.
struct DisagreementCheck {
  std::uint32_t passing = 0;   // a size that passed
  std::uint32_t reported = 0;  // a size that drew the report
  ReportOf report;
  int pending = 0;
  // What each size drew in the check.
  struct Drew {
    int passes = 0;
    std::vector<IpAddress> reporters;
  };
  std::map<std::uint32_t, Drew> drew;
  std::size_t last_pass = 0;  // the record of its last probe that passed
};

class SizeSearch {
 public:
  // How a failing bound was learnt.
  enum class FailedBy { kNone, kReport, kLocal, kSilence };

  // `interface_mtu` 0: not known. `reachable`: a small echo was answered.
  // `suspects`: reports that echoes contradicted in an earlier search of
  // the run; contradicted again, they are taken as wrong, not as a change.
  // `small`: the size of the run's small echoes, the least the search
  // looks at (0: a ping's 56 bytes of payload).
  SizeSearch(AddressFamily family, std::uint32_t interface_mtu, bool reachable,
             std::vector<ReportOf> suspects = {}, std::uint32_t small = 0);

  // The first sizes at once, with a small echo behind them.
  Step Start(TimePoint now);
  // The destination answered a small echo: that size passes.
  void MarkReachable();
  // Probes to the destination are paced: every one is dear, and one small
  // echo beside a retry tells as much as two.
  void SetPaced() {
    controls_per_retry_ = 1;
    paced_ = true;
  }
  // Large echoes are lost for their size: `large_lost` of `large_sent` in a
  // sample. From now on a silent size is too big only after as many
  // silences as loss at that rate would hardly ever make, and is tried
  // again in volleys; the bounds that fewer silences set are undone.
  void SetLossy(int large_sent, int large_lost);
  bool Lossy() const { return lossy_; }

  // A size probe's outcome; `tag` is the one its step gave it. True when it
  // is a refusal that every further probe would meet too.
  bool OnOutcome(std::size_t index, const ProbeRecord& record, const EchoOutcome& outcome,
                 std::optional<BatchId> batch, TimePoint now, std::uint32_t tag = 0);
  // Every small echo of `batch` is in: its silent sizes are judged. A
  // silence counts where `answered_behind(record)` says that a small echo
  // sent right behind that probe was answered.
  void JudgeBatch(BatchId batch, const std::function<bool(std::size_t)>& answered_behind,
                  TimePoint now);

  // What to try next; `done` when the bounds are as close as the search can
  // make them. `small_sent` and `small_lost`: the small echoes of the run
  // that have finished, and those of them that drew nothing.
  Step Plan(TimePoint now, int small_sent, int small_lost);

  std::uint32_t PassMax() const { return pass_max_; }
  std::uint32_t FailMinOrZero() const { return fail_min_; }
  // The smallest size known to fail, or one past the largest datagram.
  std::uint32_t FailMin() const;
  std::uint32_t Top() const { return top_; }
  FailedBy FailedHow() const { return failed_by_; }
  const std::vector<TooBigReport>& Reports() const { return reports_; }
  // The router that refused the smallest size above what passes without
  // naming its next-hop MTU (an old router's 0), where one did.
  std::optional<TooBigReport> UnnamedReport() const;
  bool ReportedMtu(std::uint32_t mtu) const;
  // Whether a size was lost while small echoes passed, and yet was no
  // black hole's victim: it passed, or a router answered for it later, or a
  // larger size passed.
  bool Suspicious() const;
  // The record of the probe from which on the answers are of the path as
  // it is now: a size that had vanished passed with it (0: none).
  std::size_t LastChange() const { return last_change_; }
  // The smallest silent size once more, with a small echo behind it, so
  // that what else is asked meanwhile (where the silence starts) has the
  // silence of the same moment beside it.
  Step Reconfirm(TimePoint now);

  // Whether a bound that silences set has as many of them as plain loss
  // (at the rate `small_lost` of `small_sent` shows) would hardly ever make.
  bool SureOfSilence(int small_sent, int small_lost) const;

  // Answers that cannot all be true of one path came in; what the path
  // carried before.
  bool Contradicted() const { return contradicted_; }
  std::uint32_t PreviousMtu() const { return previous_mtu_; }
  // The report the contradiction was with, where one was.
  const std::optional<ReportOf>& ContradictingReport() const { return contradicting_; }
  // A suspect report that the echoes contradicted again: a wrong one.
  const std::optional<ReportOf>& Disproved() const { return disproved_; }
  // Packets of one size took different ways at the same time: some passed
  // and some drew a router's report, or two routers reported on it. The MTU
  // is then the narrowest way's; the widest size seen to pass on some way.
  bool SeveralWays() const { return several_ways_; }
  std::uint32_t WiderWayPassing() const { return wider_passing_; }
  // The report of the narrowest way (empty: none).
  std::optional<ReportOf> NarrowestWay() const;

 private:
  struct SizeState {
    int tries = 0;
    int wide_passes = 0;                // passed on a wider way than a report names
    std::vector<IpAddress> reporters;   // the routers that reported on it
    std::vector<std::size_t> silences;  // the records of its counted silences
    int counted_silences = 0;           // silent while a small echo beside it was answered
    int pending = 0;
    bool passed = false;
    bool reported = false;  // a router said it was too big
    FailedBy failed = FailedBy::kNone;
    std::size_t fail_probe = 0;
    std::optional<TimePoint> retry_at;
    TimePoint last_silence{};
    TimePoint last_sent{};
  };
  // When to try a silent size again: after a wait that grows with each
  // silence and, counted from the last try, at least the floor that a
  // router's limit on its reports calls for.
  TimePoint RetryAt(std::uint32_t size, const SizeState& state, TimePoint now) const;
  // The smallest next-hop MTU that a followed report named (the largest
  // value there is: none).
  std::uint32_t SmallestReportedMtu() const;

  void SendSize(Step& step, std::uint32_t size, ProbePurpose purpose = ProbePurpose::kSize);
  void MarkPassed(std::uint32_t size, std::size_t index);
  void MarkFailed(std::uint32_t size, FailedBy how, std::size_t index);
  void OnTooBigReport(std::uint32_t size, std::size_t index, const EchoOutcome& outcome);
  void Hint(std::uint32_t mtu);
  void AfterSilence(std::uint32_t size, SizeState& state, TimePoint now);
  bool Unresolved(std::uint32_t size, const SizeState& state) const;
  // Silences, and tries in all, after which a silent size is too big.
  int SilencesToFail() const { return lossy_ ? lossy_silences_ : kMaxProbes; }
  bool SilencedEnough(const SizeState& state) const {
    return state.counted_silences >= SilencesToFail() ||
           state.tries >= SilencesToFail() + kMaxTries - kMaxProbes;
  }
  // The smallest size above what passed that is known to fail, again.
  void RecomputeFailMin();
  void SeenChange(std::size_t index);
  bool VerifyBound(Step& step, TimePoint now, int small_sent, int small_lost);
  int SilencesNeeded(int small_sent, int small_lost) const;
  std::size_t PendingSilences(std::uint32_t size) const;
  std::uint32_t CarriedBefore() const;
  void Contradiction(std::uint32_t previous, std::optional<ReportOf> report = std::nullopt);
  bool Suspect(const IpAddress& from, std::uint32_t mtu) const;

  using Check = DisagreementCheck;
  void Disagree(const ReportOf& report, std::uint32_t reported, std::uint32_t passing,
                std::uint32_t previous);
  void OnCheck(std::uint32_t size, const EchoOutcome& outcome, std::size_t index);
  void JudgeCheck();
  void TakeSeveralWays();
  bool SendCheck(Step& step);

  AddressFamily family_;
  std::uint32_t small_;
  std::optional<Check> check_;
  bool check_sent_ = false;
  std::uint32_t check_previous_ = 0;  // what the path carried, should it have changed
  std::vector<ReportOf> checked_;     // reports already asked about
  bool several_ways_ = false;
  std::uint32_t wider_passing_ = 0;
  std::size_t last_change_ = 0;
  TimePoint now_{};  // of the call under way
  int controls_per_retry_ = kControlsPerRetry;
  bool paced_ = false;
  bool lossy_ = false;
  int lossy_silences_ = kMaxProbes;
  int lossy_volley_ = 1;
  std::uint32_t top_ = 0;
  std::uint32_t pass_max_ = 0;
  std::uint32_t fail_min_ = 0;
  FailedBy failed_by_ = FailedBy::kNone;
  std::map<std::uint32_t, SizeState> sizes_;
  // Silent size probes waiting for their batch's small echoes, by record.
  struct Silence {
    std::optional<BatchId> batch;
    std::uint32_t size = 0;
  };
  std::map<std::size_t, Silence> pending_silence_;
  std::set<std::uint32_t, std::greater<>> hints_;
  std::vector<TooBigReport> reports_;
  std::vector<TooBigReport> unnamed_;  // refusals that named no usable MTU
  // The records of the probes that set the bounds: which was sent first
  // tells what the path carried before a change.
  std::size_t pass_probe_ = 0;
  std::size_t fail_probe_ = 0;
  bool contradicted_ = false;
  std::uint32_t previous_mtu_ = 0;
  std::optional<ReportOf> contradicting_;
  std::vector<ReportOf> suspects_;
  std::optional<ReportOf> disproved_;
};

// How many silences of a size, with small echoes answered beside them,
// make it vanish rather than be lost, on a path that lost `small_lost` of
// `small_sent` small echoes.
int SilencesToVanish(int small_sent, int small_lost, double chance = kFalseVerdict);
// How many copies of a size go out at once on a path that lost `lost` of
// `sent` large echoes: enough that all are lost together about one time
// in ten.
int LossyVolley(int sent, int lost);

}  // namespace quarnel::path
