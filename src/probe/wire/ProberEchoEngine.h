// The echo engine over quarnel-prober: the front end holds no capability,
// and the prober, started as a child with a socket pair as its standard
// input and output, sends the echoes over its raw sockets. One descriptor to
// watch, so that an event loop drives it as it drives the engine over
// sockets. Used from one thread at a time.
//
// UDP probes need no privilege: this process sends them itself, beside the
// prober's echoes (TCP too, which then needs a raw socket of its own).
//
// A prober that goes (or cannot start) finishes what was in flight as a
// local error; the next Send starts a new one. In a forked child the engine
// has no probe outstanding and no descriptor: the prober is its parent's.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "probe/engine/ForkWatch.h"
#include "probe/engine/HostEchoEngine.h"
#include "probe/engine/NodeSpares.h"
#include "probe/socket/UniqueFd.h"
#include "probe/wire/ProberWire.h"

namespace quarnel {

class TransportProbes;

class ProberEchoEngine final : public HostEchoEngine {
 public:
  enum class StartMode : std::uint8_t {
    kAwaitHello,  // ready to use once constructed
    kSpawnOnly,   // started; AwaitHello() must come before any other use
  };
  // Starts `program` and waits (briefly) for its hello, or only starts it,
  // so that the caller can do something else while it gets ready.
  explicit ProberEchoEngine(std::string program, StartMode mode = StartMode::kAwaitHello);
  ~ProberEchoEngine() override;
  ProberEchoEngine(const ProberEchoEngine&) = delete;
  ProberEchoEngine& operator=(const ProberEchoEngine&) = delete;

  // Whether a prober is running, and otherwise why the last start failed.
  bool Running() const { return fd_.get() >= 0 && !fork_.Forked(); }
  int StartError() const { return start_error_; }
  // The program this engine starts.
  const std::string& Program() const { return program_; }
  // The text of the prober's last refusal as busy: which of its limits the
  // client went past. Empty until one came.
  const std::string& BusyText() const { return busy_text_; }
  // What the running prober said when it started.
  const wire::HelloMessage& Hello() const { return hello_; }
  pid_t ProberPid() const { return pid_; }
  // Waits (briefly) for the hello of a prober started with kSpawnOnly; false,
  // with the prober stopped, if none came.
  bool AwaitHello();
  // For a process that is about to exit: closes this end without waiting
  // for the prober to end. It sees its input close and ends by itself, and
  // whoever adopts it reaps it; waiting would only add its teardown (its
  // raw sockets, its memory) to the time every command takes.
  void LeaveAtExit();

  ProbeId Send(const EchoRequest& request) override;
  void Cancel(ProbeId id) override;
  std::size_t Outstanding() const override;
  std::vector<int> Descriptors() const override;
  std::optional<EngineClock::time_point> NextDeadline() const override;
  std::vector<FinishedProbe> Collect() override;
  void Wait(std::optional<EngineClock::time_point> until) override;
  std::optional<EchoOutcome> Await(ProbeId id) override;
  // From the prober's rate and burst (its hello): when it sends the request.
  EngineClock::time_point Departure(ProbeId id) const override;
  // 0 when the prober runs and has a socket of the family, else its errno.
  int OpenSocket(AddressFamily family) override;

 private:
  struct InFlight {
    EchoRequest request;
    EngineClock::time_point departure;
    EngineClock::time_point deadline;
  };
  // The moment the prober sends a request handed to it now: its token
  // bucket, followed here from the same rate and burst.
  EngineClock::time_point NextDeparture(EngineClock::time_point now);

  void ForgetWhatAForkInherited();
  bool Start();
  bool Spawn();
  void Stop(int error);
  // Writes what waits to be written, reading meanwhile so that a prober
  // blocked on its own output cannot hold us up.
  void Flush();
  // Reads what the prober wrote without blocking; false once it has gone.
  bool ReadAvailable();
  void TakeFrames();
  void TakeOutcome(const wire::OutcomeMessage& message);
  void TakeError(const wire::ErrorMessage& message);
  void FinishUnsent(ProbeId id, const EchoRequest& request, EchoOutcome outcome);
  void ExpireDeadlines(EngineClock::time_point now);
  void Poll(std::optional<EngineClock::time_point> until);
  TransportProbes& Local();

  std::string program_;
  // UDP probes, which this process sends itself, from the first one on.
  std::unique_ptr<TransportProbes> local_;
  // The probes that an Await is waiting for: Collect() from its hook leaves them.
  std::vector<ProbeId> awaited_;
  UniqueFd fd_;
  pid_t pid_ = -1;
  ForkWatch fork_;  // whether the prober is this process's own
  int start_error_ = 0;
  bool awaiting_hello_ = false;
  wire::HelloMessage hello_;
  std::string busy_text_;
  double tokens_ = 0;  // below zero: requests that the prober holds back
  EngineClock::time_point refilled_{};
  std::vector<std::byte> to_write_;
  std::vector<std::byte> read_;
  std::unique_ptr<std::byte[]> chunk_;
  using InFlightMap = std::unordered_map<ProbeId, InFlight>;
  InFlightMap in_flight_;
  NodeSpares<InFlightMap> spares_;
  std::vector<FinishedProbe> finished_;
  ProbeId next_id_ = 1;
};

}  // namespace quarnel
