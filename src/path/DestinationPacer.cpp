#include "path/DestinationPacer.h"

#include <algorithm>
#include <map>

namespace quarnel::path {

void DestinationPacer::Observe(const std::vector<ProbeRecord>& records, int distance,
                               std::uint32_t passing) {
  // The echoes of each burst (probes sent less than kBurstGap apart) that
  // went as far as the destination and were small enough to pass: whether
  // each drew a reply, in send order. Bursts are known by their first
  // probe's send time.
  std::map<std::int64_t, std::vector<bool>> bursts;
  std::set<std::int64_t> unfinished;
  std::int64_t burst = -1;
  std::int64_t previous = -1;
  for (const ProbeRecord& record : records) {
    const std::int64_t at = record.sent_at.count();
    if (previous < 0 || at - previous >= kBurstGap.count())
      burst = at;
    previous = at;
    if (judged_.count(burst))
      continue;
    if (!record.finished && !record.cancelled) {
      unfinished.insert(burst);
      continue;
    }
    if (record.cancelled || !record.sent || record.ttl < distance || record.packet_size > passing)
      continue;
    if (record.outcome == EchoOutcomeKind::kReply)
      bursts[burst].push_back(true);
    else if (record.outcome == EchoOutcomeKind::kTimeout)
      bursts[burst].push_back(false);
  }
  for (const auto& [at, answers] : bursts) {
    if (unfinished.count(at))
      continue;
    judged_.insert(at);
    const auto first_silent = std::find(answers.begin(), answers.end(), false);
    const auto replies = first_silent - answers.begin();
    const auto silent = answers.end() - first_silent;
    const bool prefix = std::find(first_silent, answers.end(), true) == answers.end();
    if (!prefix || replies < 1 || silent < kLimiterSilences)
      continue;
    // As many replies as a limiter's burst: that many a second is a safe pace.
    interval_ = std::max<std::chrono::microseconds>(
        interval_, std::min<std::chrono::microseconds>(
                       std::chrono::microseconds(std::chrono::seconds(1)) / replies, kSlowestPace));
  }
}

}  // namespace quarnel::path

namespace quarnel::path {

void DestinationPacer::Finished(bool answered) {
  if (!Active())
    return;
  if (answered)
    interval_ = std::max<std::chrono::microseconds>(kFastestPace, interval_ * 3 / 4);
  else
    interval_ = std::min<std::chrono::microseconds>(kSlowestPace, interval_ * 2);
}

}  // namespace quarnel::path
