#include "ModelPath.h"

#include <cstring>
#include <stdexcept>

#include "probe/EchoProbes.h"

namespace quarnel::testing {
namespace {
constexpr std::size_t kProbeLimit = 1'000'000;
constexpr std::int32_t kCodeLeftByClose = -12345;
}  // namespace

class ModelFile final : public IcmpFile {
 public:
  explicit ModelFile(ModelPath& path) : path_(path) { ++path_.handles_open_; }
  // Closing leaves a code of its own behind: a caller that reads the echo's
  // status after the close must have kept it.
  ~ModelFile() override {
    --path_.handles_open_;
    ++path_.handles_closed_;
    SetLastError(kCodeLeftByClose);
  }
  ModelFile(const ModelFile&) = delete;
  ModelFile& operator=(const ModelFile&) = delete;

  std::uint32_t SendEcho(std::uint32_t destination, std::span<const std::byte> request,
                         const IP_OPTION_INFORMATION& options, std::span<std::byte> reply,
                         std::uint32_t timeout) override {
    return path_.Echo(destination, request, options, reply, timeout);
  }

 private:
  ModelPath& path_;
};

PathRule LimitedPath(std::size_t limit, std::uint32_t round_trip_time) {
  return [=](std::size_t size, bool dont_fragment) {
    if (dont_fragment && size > limit)
      return Outcome{IP_PACKET_TOO_BIG, 0};
    return Outcome{IP_SUCCESS, round_trip_time};
  };
}

PathRule Always(Outcome outcome) {
  return [=](std::size_t, bool) { return outcome; };
}

PathRule Scripted(std::vector<Outcome> outcomes, PathRule after) {
  auto next = std::make_shared<std::size_t>(0);
  return [=](std::size_t size, bool dont_fragment) {
    if (*next < outcomes.size())
      return outcomes[(*next)++];
    return after(size, dont_fragment);
  };
}

std::unique_ptr<IcmpFile> ModelPath::CreateFile() {
  // The probe in hand is about to allocate its reply; the last one must be gone.
  if (ReplyBuffer)
    ++opened_while_reply_held_;
  if (open_error_ != 0) {
    if (log_)
      log_->push_back("open failed");
    SetLastError(open_error_);
    return nullptr;
  }
  return std::make_unique<ModelFile>(*this);
}

std::vector<std::size_t> ModelPath::ProbeSizes() const {
  std::vector<std::size_t> sizes;
  for (const SentProbe& probe : probes_)
    sizes.push_back(probe.size);
  return sizes;
}

std::uint32_t ModelPath::Echo(std::uint32_t destination, std::span<const std::byte> request,
                              const IP_OPTION_INFORMATION& options, std::span<std::byte> reply,
                              std::uint32_t timeout) {
  // A measurement that never ends fails its test instead of hanging it.
  if (probes_.size() >= kProbeLimit)
    throw std::runtime_error("the path was probed without end");
  probes_.push_back({request.size(), destination, options.Flags, options.Ttl, options,
                     reply.data(), reply.size(), timeout});
  if (log_)
    log_->push_back("probe " + std::to_string(request.size()));
  const Outcome outcome = rule_(request.size(), (options.Flags & IP_FLAG_DF) != 0);
  if (during_echo_)
    during_echo_(probes_.size() - 1);
  SetLastEchoWasSent(outcome.sent);
  if (outcome.status != IP_SUCCESS) {
    SetLastError(outcome.status);
    return 0;
  }
  if (reply.size() < sizeof(ICMP_ECHO_REPLY) + request.size()) {
    throw std::logic_error("reply buffer offered too small for the echo");
  }
  ICMP_ECHO_REPLY record{};
  record.Address = outcome.replier != 0 ? outcome.replier : destination;
  record.Status = IP_SUCCESS;
  record.RoundTripTime = outcome.round_trip_time;
  record.DataSize = static_cast<std::uint16_t>(request.size());
  std::memcpy(reply.data(), &record, sizeof record);
  SetLastError(IP_SUCCESS);
  return 1;
}

}  // namespace quarnel::testing
