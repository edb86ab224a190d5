// The messages between the front ends and the prober, from either side: the
// input is a stream of frames. Every frame that reads must write back to the
// same fields, and the prober's session, fed the same stream as a client's
// (an ordinary user's process talking to one that held cap_net_raw), must
// answer only with well-formed frames and send nothing it should refuse.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "FuzzInput.h"
#include "probe/wire/ProberWire.h"
#include "prober/ProberSession.h"

namespace {

using namespace quarnel;

// Takes what it is asked to send and checks it; sends nothing.
class CheckingEngine final : public EchoEngine {
 public:
  ProbeId Send(const EchoRequest& request) override {
    fuzz::Require(!IsRefusedDestination(request.destination));
    fuzz::Require(request.payload_size <= (request.destination.IsV4() ? 65507u : 65527u));
    fuzz::Require(request.payload_data.size() <= request.payload_size);
    return ++sent_;
  }
  void Cancel(ProbeId) override {}
  std::size_t Outstanding() const override { return 0; }
  std::vector<int> Descriptors() const override { return {}; }
  std::optional<EngineClock::time_point> NextDeadline() const override { return std::nullopt; }
  std::vector<FinishedProbe> Collect() override { return {}; }
  void Wait(std::optional<EngineClock::time_point>) override {}
  EngineClock::time_point Now() const override { return EngineClock::time_point{}; }
  RouteInterface Route(const IpAddress&) override { return {}; }

 private:
  ProbeId sent_ = 0;
};

std::vector<std::byte> Copy(std::span<const std::byte> body) {
  return {body.begin(), body.end()};
}

// What reads must write back as the same bytes: the writers are the one
// encoding of each message.
void CheckFrame(std::uint8_t type, std::span<const std::byte> body) {
  std::vector<std::byte> again;
  switch (static_cast<wire::FrameType>(type)) {
    case wire::FrameType::kEchoRequest:
      if (const auto message = wire::ReadEchoRequest(body)) {
        wire::AppendEchoRequest(again, *message);
      }
      break;
    case wire::FrameType::kCancel:
      if (const auto id = wire::ReadCancel(body)) {
        wire::AppendCancel(again, *id);
      }
      break;
    case wire::FrameType::kHello:
      if (const auto message = wire::ReadHello(body)) {
        wire::AppendHello(again, *message);
      }
      break;
    case wire::FrameType::kOutcome:
      if (const auto message = wire::ReadOutcome(body)) {
        wire::AppendOutcome(again, *message);
        fuzz::Require(message->data.size() <= message->outcome.reply_data_size);
      }
      break;
    case wire::FrameType::kError:
      if (const auto message = wire::ReadError(body)) {
        wire::AppendError(again, *message);
      }
      break;
  }
  if (!again.empty()) {
    fuzz::Require(again.size() == wire::kFrameHeaderSize + body.size());
    fuzz::Require(std::equal(body.begin(), body.end(), again.begin() + wire::kFrameHeaderSize));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact copy, so that a read past the end is caught.
  const std::vector<std::byte> input(reinterpret_cast<const std::byte*>(data),
                                     reinterpret_cast<const std::byte*>(data) + size);
  std::span<const std::byte> rest = input;
  for (;;) {
    const wire::Frame frame = wire::NextFrame(rest);
    if (!frame.complete) {
      break;
    }
    fuzz::Require(frame.size == wire::kFrameHeaderSize + frame.body.size() &&
                  frame.size <= rest.size());
    CheckFrame(frame.type, Copy(frame.body));
    rest = rest.subspan(frame.size);
  }

  CheckingEngine engine;
  prober::ProberSession session(engine, {});
  // In two pieces, as a pipe may hand it over.
  const std::size_t half = input.size() / 2;
  if (session.Feed(std::span(input).first(half))) {
    session.Feed(std::span(input).subspan(half));
  }
  session.Step();
  std::span<const std::byte> written = session.Output();
  while (!written.empty()) {
    const wire::Frame frame = wire::NextFrame(written);
    fuzz::Require(frame.complete);
    const auto type = static_cast<wire::FrameType>(frame.type);
    fuzz::Require((type == wire::FrameType::kHello && wire::ReadHello(frame.body)) ||
                  (type == wire::FrameType::kError && wire::ReadError(frame.body)));
    written = written.subspan(frame.size);
  }
  return 0;
}
