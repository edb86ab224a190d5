// Error-queue entries of an ICMPv6 socket: a control buffer as
// recvmsg(MSG_ERRQUEUE) fills it, and the quoted request that came with it.
#include <time.h>  // before linux/errqueue.h, which needs timespec

#include <linux/errqueue.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzInput.h"
#include "probe/Icmp6ErrorQueue.h"
#include "rules/IcmpStatusCodes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quarnel;
  std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);
  const SentEcho6 sent = fuzz::TakeSentEcho6(input);
  const auto [control, quoted] = fuzz::TakeErrorQueueEntry(input);

  const Control6Info info = ParseControl6Messages(control);
  const ErrorQueue6Verdict verdict = ParseErrorQueue6Entry(control, quoted, sent);
  if (verdict.ours) {
    fuzz::Require(info.error.has_value());
    fuzz::Require(verdict.status > IP_STATUS_BASE && verdict.status <= IP_GENERAL_FAILURE);
    // Only a local error may end the echo without quoting our request.
    fuzz::Require(
        info.error->origin == SO_EE_ORIGIN_LOCAL ||
        (info.error->origin == SO_EE_ORIGIN_ICMP6 && QuotesOurEcho6Request(quoted, sent)));
    fuzz::Require(verdict.info == 0 || verdict.status == IP_PACKET_TOO_BIG);
  } else {
    fuzz::Require(verdict.status == 0 && verdict.info == 0 && !verdict.offender);
  }
  return 0;
}
