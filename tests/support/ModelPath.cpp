/*
 * Stands in for the ICMP library by answering echoes from a rule instead of a network. ModelPath
 * hands out IPv4 and IPv6 handles whose send calls both end in Echo, which records the probe, asks
 * the rule for an outcome, and turns that into a reply record or a last-error code. Handles refer
 * back to the path for its counters and its probe list, so the path must outlive them.
 */
#include "ModelPath.h"

#include <cstring>
#include <stdexcept>

#include "probe/library/EchoProbes.h"

namespace quarnel::testing {
namespace {
constexpr std::size_t kProbeLimit = 1'000'000;
// Unlike any status a rule would normally give, so a test can tell when a caller read the code too
// late.
constexpr std::int32_t kCodeLeftByClose = -12345;
}  // namespace

// What every handle of the path does on opening and closing. Closing leaves
// a code of its own behind: a caller that reads the echo's status after the
// close must have kept it.
class OpenHandle {
 public:
  // Holds references to the path's own counters, so one increment here and one decrement on
  // destruction keep the open count exact for both handle types.
  explicit OpenHandle(int& open, int& closed) : open_(open), closed_(closed) { ++open_; }
  ~OpenHandle() {
    --open_;
    ++closed_;
    SetLastError(kCodeLeftByClose);
  }
  // A copy would be counted as closed without ever having been counted as opened.
  OpenHandle(const OpenHandle&) = delete;
  OpenHandle& operator=(const OpenHandle&) = delete;

 private:
  int& open_;
  int& closed_;
};

class ModelFile final : public IcmpFile {
 public:
  explicit ModelFile(ModelPath& path)
      : path_(path), open_(path.handles_open_, path.handles_closed_) {}

  std::uint32_t SendEcho(std::uint32_t destination, std::span<const std::byte> request,
                         const IP_OPTION_INFORMATION& options, std::span<std::byte> reply,
                         std::uint32_t timeout) override {
    return path_.Echo(IpAddress::V4(destination), request, options, reply, timeout);
  }

 private:
  ModelPath& path_;
  OpenHandle open_;
};

class ModelFile6 final : public Icmp6File {
 public:
  explicit ModelFile6(ModelPath& path)
      : path_(path), open_(path.handles_open_, path.handles_closed_) {}

  std::uint32_t SendEcho2(const sockaddr_in6&, const sockaddr_in6& destination,
                          std::span<const std::byte> request, const IP_OPTION_INFORMATION& options,
                          std::span<std::byte> reply, std::uint32_t timeout) override {
    IpAddress address;
    address.family = AddressFamily::kIPv6;
    // The address is already in network byte order, so its 16 bytes are copied as they stand; the
    // scope is kept so that link-local destinations stay distinct.
    std::memcpy(address.bytes.data(), &destination.sin6_addr, address.bytes.size());
    address.scope_id = destination.sin6_scope_id;
    return path_.Echo(address, request, options, reply, timeout);
  }

 private:
  ModelPath& path_;
  OpenHandle open_;
};

PathRule LimitedPath(std::size_t limit, std::uint32_t round_trip_time) {
  return [=](std::size_t size, bool dont_fragment) {
    // The limit itself still passes: with 1472, a flagged echo of 1472 bytes replies and one of
    // 1473 is too big.
    if (dont_fragment && size > limit)
      return Outcome{IP_PACKET_TOO_BIG, 0};
    return Outcome{IP_SUCCESS, round_trip_time};
  };
}

PathRule NarrowingPath(std::uint32_t mtu, IpAddress reporter, std::size_t header) {
  return [=](std::size_t size, bool dont_fragment) {
    // With an MTU of 1500 and a header of 28, 1472 bytes make exactly 1500 and pass; 1473 make
    // 1501 and are reported.
    if (dont_fragment && size + header > mtu) {
      Outcome too_big{IP_PACKET_TOO_BIG, 0};
      too_big.reporter = reporter;
      too_big.next_hop_mtu = mtu;
      return too_big;
    }
    return Outcome{IP_SUCCESS, 1};
  };
}

PathRule Always(Outcome outcome) {
  return [=](std::size_t, bool) { return outcome; };
}

PathRule Scripted(std::vector<Outcome> outcomes, PathRule after) {
  // The position is shared because std::function copies its target: copies of this rule continue
  // one script instead of each starting it again.
  auto next = std::make_shared<std::size_t>(0);
  return [=](std::size_t size, bool dont_fragment) {
    if (*next < outcomes.size())
      return outcomes[(*next)++];
    return after(size, dont_fragment);
  };
}

bool ModelPath::MayOpen() {
  // The probe in hand is about to allocate its reply; the last one must be gone.
  if (ReplyBuffer)
    ++opened_while_reply_held_;
  // The refusal comes before any handle is made, so the open and closed counts do not change.
  if (open_error_ != 0) {
    if (log_)
      log_->push_back("open failed");
    SetLastError(open_error_);
    return false;
  }
  return true;
}

std::unique_ptr<IcmpFile> ModelPath::CreateFile() {
  if (!MayOpen())
    return nullptr;
  return std::make_unique<ModelFile>(*this);
}

std::unique_ptr<Icmp6File> ModelPath::Create6File() {
  if (!MayOpen())
    return nullptr;
  return std::make_unique<ModelFile6>(*this);
}

std::vector<std::size_t> ModelPath::ProbeSizes() const {
  std::vector<std::size_t> sizes;
  for (const SentProbe& probe : probes_)
    sizes.push_back(probe.size);
  return sizes;
}

std::uint32_t ModelPath::Echo(const IpAddress& destination, std::span<const std::byte> request,
                              const IP_OPTION_INFORMATION& options, std::span<std::byte> reply,
                              std::uint32_t timeout) {
  // A measurement that never ends fails its test instead of hanging it.
  if (probes_.size() >= kProbeLimit)
    throw std::runtime_error("the path was probed without end");
  // Recorded before the rule is asked, so failed echoes are listed too and the hook below can be
  // given this probe's index. An IPv6 destination leaves the IPv4 field at 0.
  probes_.push_back({request.size(), destination.IsV4() ? destination.V4NetworkOrder() : 0,
                     options.Flags, options.Ttl, options, reply.data(), reply.size(), timeout,
                     destination});
  if (log_)
    log_->push_back("probe " + std::to_string(request.size()));
  const Outcome outcome = rule_(request.size(), (options.Flags & IP_FLAG_DF) != 0);
  // The hook runs before the results are stored, so a last-error code it leaves behind is
  // overwritten below.
  if (during_echo_)
    during_echo_(probes_.size() - 1);
  SetLastEchoWasSent(outcome.sent);
  if (outcome.status != IP_SUCCESS) {
    // Without a reporter no report is made, and a next-hop MTU given in the outcome is ignored.
    if (outcome.reporter)
      SetLastEchoReport({outcome.reporter, outcome.next_hop_mtu});
    SetLastError(outcome.status);
    return 0;
  }
  if (destination.IsV6()) {
    // The caller must leave room for the record and the whole payload, although only the record is
    // written. Too small a buffer throws, so the mistake cannot pass as a network failure.
    if (reply.size() < sizeof(ICMPV6_ECHO_REPLY) + request.size())
      throw std::logic_error("reply buffer offered too small for the echo");
    ICMPV6_ECHO_REPLY record{};
    record.Address = ToAddressEx(destination);
    record.Status = IP_SUCCESS;
    record.RoundTripTime = outcome.round_trip_time;
    std::memcpy(reply.data(), &record, sizeof record);
    SetLastError(IP_SUCCESS);
    return 1;
  }
  if (reply.size() < sizeof(ICMP_ECHO_REPLY) + request.size()) {
    throw std::logic_error("reply buffer offered too small for the echo");
  }
  ICMP_ECHO_REPLY record{};
  // A replier other than the destination lets a test have the answer come from another host.
  record.Address = outcome.replier != 0 ? outcome.replier : destination.V4NetworkOrder();
  record.Status = IP_SUCCESS;
  record.RoundTripTime = outcome.round_trip_time;
  record.DataSize = static_cast<std::uint16_t>(request.size());
  std::memcpy(reply.data(), &record, sizeof record);
  SetLastError(IP_SUCCESS);
  return 1;
}

}  // namespace quarnel::testing
