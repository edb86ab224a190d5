/*
 * Drives a child process over a socket pair, turning echo requests into frames and the frames that
 * come back into finished probes. Send queues a frame in to_write_, records the probe in
 * in_flight_ and flushes; ReadAvailable gathers bytes in read_, and TakeFrames turns them into
 * entries of finished_, which Collect or Await hands out. A probe leaves in_flight_ by an outcome,
 * an error, its deadline, a cancel or Stop. Spawn and then AwaitHello must succeed before an echo
 * goes out, since the hello brings the rate and burst that departures are reckoned from. Probes of
 * other protocols go through local_ but end in the same finished_.
 */
#include "probe/wire/ProberEchoEngine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "probe/engine/EngineWaits.h"
#include "probe/engine/TransportProbes.h"
#include "probe/wire/SpawnProber.h"
#include "rules/IcmpStatusCodes.h"

namespace quarnel {
namespace {

// How long a starting prober may take to say hello.
constexpr std::chrono::seconds kHelloWait{3};
// The prober ends its own probes at their deadline; this engine ends one
// itself only this much later, should that outcome never come (a prober
// holding back a fast sender's echoes, or hung).
constexpr std::chrono::seconds kDeadlineGrace{1};
constexpr std::chrono::hours kLongestTimeout{24 * 365};
constexpr std::size_t kReadChunk = 64 * 1024;

}  // namespace

// A failed start does not throw: Running() stays false, StartError() holds the errno, and the next
// echo handed to Send tries again.
ProberEchoEngine::ProberEchoEngine(std::string program, StartMode mode)
    : program_(std::move(program)),
      // Left unzeroed: only what recv wrote is read.
      chunk_(std::make_unique_for_overwrite<std::byte[]>(kReadChunk)) {
  if (Spawn() && mode == StartMode::kAwaitHello) {
    AwaitHello();
  }
}

// In a forked child the prober is not ours to wait for or kill, so only the members' own
// destructors run there, which close the child's copy of the descriptor.
ProberEchoEngine::~ProberEchoEngine() {
  if (!fork_.Forked()) {
    Stop(0);
  }
}

// Comes first in the calls that change state, so that a forked child never writes into its
// parent's stream. The const calls cannot reset anything and test fork_.Forked() themselves
// instead.
void ProberEchoEngine::ForgetWhatAForkInherited() {
  if (!fork_.Forked()) {
    return;
  }
  // The prober and its answers are the parent's; this child starts its own
  // when it sends.
  fd_ = UniqueFd();
  // With no pid left, a later Stop in this child neither kills nor waits for the parent's prober.
  pid_ = -1;
  fork_.Rebase();
  to_write_.clear();
  read_.clear();
  in_flight_.clear();
  local_.reset();
  finished_.clear();
}

bool ProberEchoEngine::Start() {
  return Spawn() && AwaitHello();
}

bool ProberEchoEngine::Spawn() {
  fork_.Rebase();
  if (::access(program_.c_str(), X_OK) != 0) {
    start_error_ = errno;
    return false;
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    start_error_ = errno;
    return false;
  }
  UniqueFd ours = AboveStandardDescriptors(UniqueFd(pair[0]));
  // The prober's end is closed here when Spawn returns. Were it kept open, the prober's exit would
  // never show as end of input on our end, and ReadAvailable would not notice that it went.
  UniqueFd theirs = AboveStandardDescriptors(UniqueFd(pair[1]));
  if (!ours || !theirs) {
    start_error_ = errno;
    return false;
  }
  // The terminal's and the process group's stops (Ctrl+C, `timeout`, a
  // service manager's SIGTERM) are for the front end to act on: the prober
  // starts with every signal blocked, ignores those, and ends when its
  // client goes.
  const pid_t pid = SpawnProber(program_.c_str(), theirs.get());
  if (pid < 0) {
    start_error_ = errno;
    return false;
  }
  pid_ = pid;
  // From here on Running() is true, though no echo may be sent until AwaitHello has read the
  // hello.
  fd_ = std::move(ours);
  ::fcntl(fd_.get(), F_SETFL, ::fcntl(fd_.get(), F_GETFL) | O_NONBLOCK);
  awaiting_hello_ = true;
  return true;
}

// Works once per start: awaiting_hello_ is cleared before the loop, so a second call just reports
// Running(). Whatever goes wrong (another frame first, a malformed hello, silence or an early
// exit), the prober is stopped and start_error_ becomes EPROTO.
bool ProberEchoEngine::AwaitHello() {
  if (!awaiting_hello_ || !Running()) {
    return Running();  // said hello already, or not started (start_error_ says why)
  }
  awaiting_hello_ = false;
  // The hello comes first, once the prober holds its sockets and nothing else.
  const EngineClock::time_point until = Now() + kHelloWait;
  while (Running()) {
    // The buffer is looked at before the clock, so a hello that has already been read counts even
    // if the wait has just run out.
    const wire::Frame frame = wire::NextFrame(read_);
    if (frame.complete) {
      const std::optional<wire::HelloMessage> hello =
          frame.type == static_cast<std::uint8_t>(wire::FrameType::kHello)
              ? wire::ReadHello(frame.body)
              : std::nullopt;
      if (!hello) {
        break;
      }
      hello_ = *hello;
      // The bucket starts full, so the first `burst` requests are reckoned to leave at once.
      tokens_ = hello_.burst;
      refilled_ = Now();
      // Only the hello's own bytes go; anything read behind it stays for TakeFrames.
      read_.erase(read_.begin(), read_.begin() + static_cast<std::ptrdiff_t>(frame.size));
      start_error_ = 0;
      return true;
    }
    if (frame.error != wire::WireError::kNone || Now() >= until) {
      break;
    }
    Poll(until);
    if (!ReadAvailable()) {
      break;
    }
  }
  Stop(EPROTO);
  start_error_ = EPROTO;
  return false;
}

void ProberEchoEngine::LeaveAtExit() {
  fd_ = UniqueFd();
  // Without a pid the destructor's Stop has nothing to wait for or kill.
  pid_ = -1;
}

// Ends the prober, reaps it and finishes each probe in flight as a local error, with EPIPE
// standing in when `error` is 0. A second call finds no descriptor, pid or probe and changes
// nothing, so callers may call it again after a read that has already stopped the prober.
void ProberEchoEngine::Stop(int error) {
  if (fd_.get() >= 0) {
    fd_ = UniqueFd();
  }
  if (pid_ > 0) {
    // Its input is closed, so it ends at once; one that hangs (stopped, say)
    // is ended after a second.
    const UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    pollfd watched{exited.get(), POLLIN, 0};
    // A pidfd turns readable when its process exits, which gives the wait a time limit that
    // waitpid lacks. Anything but one ready descriptor, a timeout or an interrupted poll alike,
    // leads to the kill; waitpid below then collects the exit status so that no zombie stays.
    if (exited && ::poll(&watched, 1, 1000) != 1) {
      ::kill(pid_, SIGKILL);
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  to_write_.clear();
  read_.clear();
  for (auto& [id, probe] : in_flight_) {
    EchoOutcome outcome;
    outcome.kind = EchoOutcomeKind::kLocalError;
    outcome.status = IP_GENERAL_FAILURE;
    outcome.error_number = error != 0 ? error : EPIPE;
    finished_.push_back(FinishedProbe{id, probe.request, outcome});
  }
  in_flight_.clear();
}

void ProberEchoEngine::FinishUnsent(ProbeId id, const EchoRequest& request, EchoOutcome outcome) {
  outcome.sent = false;
  finished_.push_back(FinishedProbe{id, request, outcome});
  // The stored copy drops its view of the caller's payload, which is not needed once the frame has
  // been built or refused.
  finished_.back().request.payload_data = {};
}

// Always gives back an id, even when nothing could be sent: the failure waits in finished_ under
// that id and reaches the caller through Collect or Await like any other outcome.
ProbeId ProberEchoEngine::Send(const EchoRequest& request) {
  ForgetWhatAForkInherited();
  const ProbeId id = next_id_++;
  if (request.protocol != ProbeProtocol::kIcmp) {
    // UDP needs no privilege: this process sends it itself.
    Local().Send(id, request, finished_);
    return id;
  }
  if (!Running() && !Start()) {
    EchoOutcome outcome;
    outcome.kind = EchoOutcomeKind::kRefused;
    outcome.refusal = Refusal::kNoSocket;
    outcome.status = IP_GENERAL_FAILURE;
    outcome.error_number = start_error_;
    FinishUnsent(id, request, outcome);
    return id;
  }
  const auto timeout = std::clamp<std::chrono::milliseconds>(
      request.timeout, std::chrono::milliseconds{0}, kLongestTimeout);
  wire::EchoRequestMessage message;
  message.id = id;
  message.destination = request.destination;
  message.payload_size =
      static_cast<std::uint32_t>(std::min<std::size_t>(request.payload_size, 0xFFFFFFFF));
  message.dont_fragment = request.dont_fragment;
  message.transmit_stamp = request.transmit_stamp;
  message.ttl = request.ttl;
  message.tos = request.tos;
  message.timeout_ms = static_cast<std::uint32_t>(timeout.count());
  // Asks for no more reply bytes than the payload has: a 1500-byte buffer with a 56-byte payload
  // asks for 56. RequestFault refuses a capacity above the family's largest payload, so a roomy
  // buffer must not be passed on as it is.
  message.reply_capacity = static_cast<std::uint32_t>(
      std::min<std::size_t>(request.reply_data.size(), message.payload_size));
  message.data =
      request.payload_data.first(std::min(request.payload_data.size(), request.payload_size));
  wire::AppendEchoRequest(to_write_, message);
  // The timeout runs from the reckoned departure, not from this call. A request held back 200 ms
  // with a timeout of 1000 ms gets its deadline here 2200 ms from now, the grace of one second
  // included.
  const EngineClock::time_point departure = NextDeparture(Now());
  // The probe must be recorded before Flush: should the prober turn out to be gone, Stop finishes
  // what it finds in in_flight_, and a probe added afterwards would miss that.
  InFlight& probe = spares_.Put(in_flight_, id,
                                InFlight{request, departure, departure + timeout + kDeadlineGrace});
  // Has to precede Flush, which may end the probe and leave this reference dangling.
  probe.request.payload_data = {};
  Flush();
  return id;
}

// Looks wherever the probe may be: with local_, in flight at the prober, or finished and not yet
// collected. The prober is told only about a probe still in flight; an outcome already on its way
// back finds no entry in TakeOutcome and is dropped.
void ProberEchoEngine::Cancel(ProbeId id) {
  ForgetWhatAForkInherited();
  if (local_) {
    local_->Cancel(id);
  }
  if (spares_.Take(in_flight_, id) && Running()) {
    wire::AppendCancel(to_write_, id);
    Flush();
  }
  std::erase_if(finished_, [id](const FinishedProbe& probe) { return probe.id == id; });
}

// Finished probes count until they are collected, so a caller that loops while this is above zero
// does not leave outcomes behind.
std::size_t ProberEchoEngine::Outstanding() const {
  if (fork_.Forked()) {
    return 0;
  }
  return in_flight_.size() + finished_.size() + (local_ ? local_->InFlightCount() : 0);
}

std::vector<int> ProberEchoEngine::Descriptors() const {
  std::vector<int> descriptors;
  if (Running()) {
    descriptors.push_back(fd_.get());
  }
  if (local_ && !fork_.Forked()) {
    local_->AddDescriptors(descriptors);
  }
  return descriptors;
}

std::optional<EngineClock::time_point> ProberEchoEngine::NextDeadline() const {
  if (fork_.Forked()) {
    return std::nullopt;
  }
  // An outcome waiting in finished_ need not make any descriptor readable, so the deadline is set
  // to now to have an event loop collect it at once.
  if (!finished_.empty()) {
    return Now();
  }
  return Earlier(EarliestDeadline(in_flight_), local_ ? local_->NextDeadline() : std::nullopt);
}

// Blocks until everything is written or the prober is gone. It only buffers what it reads
// meanwhile; the frames are handled later by TakeFrames, except when the prober has gone.
void ProberEchoEngine::Flush() {
  while (!to_write_.empty() && Running()) {
    const ssize_t sent =
        ::send(fd_.get(), to_write_.data(), to_write_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      to_write_.erase(to_write_.begin(), to_write_.begin() + sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd both{fd_.get(), POLLIN | POLLOUT, 0};
      ::poll(&both, 1, -1);
      // With both sides' buffers full, each would wait for the other to read. Taking in the
      // prober's output frees it to read ours. A false result means Stop has already emptied
      // to_write_.
      if ((both.revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !ReadAvailable()) {
        return;
      }
      continue;
    }
    Stop(errno != 0 ? errno : EPIPE);
    return;
  }
}

// Reads until the socket has no more, so true means that the prober is still there, not that new
// bytes came. On false the frames have been handled and Stop has run, so the caller must not
// expect anything in read_.
bool ProberEchoEngine::ReadAvailable() {
  for (;;) {
    if (!Running()) {
      return false;
    }
    const ssize_t got = ::recv(fd_.get(), chunk_.get(), kReadChunk, MSG_DONTWAIT);
    if (got > 0) {
      read_.insert(read_.end(), chunk_.get(), chunk_.get() + got);
      continue;
    }
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    }
    // The prober went: what it wrote before is still worth reading.
    TakeFrames();
    Stop(got == 0 ? EPIPE : errno);
    return false;
  }
}

// Handles every whole frame in read_ and leaves a partial one at the end for the next read. The
// bodies are views into read_, so the bytes are erased in one go after the loop; erasing frame by
// frame would move them under the reader.
void ProberEchoEngine::TakeFrames() {
  std::size_t used = 0;
  for (;;) {
    const wire::Frame frame = wire::NextFrame(std::span(read_).subspan(used));
    // After a framing error there is no telling where the next frame begins, so the connection is
    // given up. Outcomes from frames before it are kept.
    if (frame.error != wire::WireError::kNone) {
      read_.clear();
      Stop(EPROTO);
      return;
    }
    if (!frame.complete) {
      break;
    }
    used += frame.size;
    switch (static_cast<wire::FrameType>(frame.type)) {
      case wire::FrameType::kOutcome:
        // A body that does not parse is passed over, and its probe then ends at its deadline.
        if (const auto outcome = wire::ReadOutcome(frame.body)) {
          TakeOutcome(*outcome);
        }
        break;
      case wire::FrameType::kError:
        if (const auto error = wire::ReadError(frame.body)) {
          TakeError(*error);
        }
        break;
      default:
        break;  // nothing else is for this end
    }
  }
  read_.erase(read_.begin(), read_.begin() + static_cast<std::ptrdiff_t>(used));
}

void ProberEchoEngine::TakeOutcome(const wire::OutcomeMessage& message) {
  const auto found = in_flight_.find(message.id);
  if (found == in_flight_.end()) {
    return;  // cancelled, or ended here already
  }
  // The reply goes straight into the caller's buffer, which must therefore stay valid until the
  // probe has ended or been cancelled.
  const std::span<std::byte> sink = found->second.request.reply_data;
  const std::size_t copied = std::min(sink.size(), message.data.size());
  // Skips the call for nothing to copy, as memcpy must not be given a null pointer even for zero
  // bytes.
  if (copied != 0) {
    std::memcpy(sink.data(), message.data.data(), copied);
  }
  // The entry is copied before Take removes it from the map, which would invalidate `found`.
  finished_.push_back(FinishedProbe{message.id, found->second.request, message.outcome});
  spares_.Take(in_flight_, found);
}

void ProberEchoEngine::TakeError(const wire::ErrorMessage& message) {
  const auto found = in_flight_.find(message.id);
  if (found == in_flight_.end()) {
    return;  // about no probe of ours: nothing to end
  }
  EchoOutcome outcome;
  switch (message.code) {
    case wire::WireError::kBadDestination:
      outcome.kind = EchoOutcomeKind::kRefused;
      outcome.refusal = Refusal::kBadDestination;
      outcome.status = IP_BAD_DESTINATION;
      break;
    case wire::WireError::kBadSize:
      outcome.kind = EchoOutcomeKind::kRefused;
      outcome.refusal = Refusal::kBadSize;
      outcome.status = IP_PACKET_TOO_BIG;
      break;
    case wire::WireError::kBusy:
      // The text is a view into read_, so it is copied to outlive the frame.
      busy_text_ = std::string(message.text);
      outcome.kind = EchoOutcomeKind::kLocalError;
      outcome.error_number = ENOBUFS;
      outcome.status = IP_NO_RESOURCES;
      break;
    default:
      outcome.kind = EchoOutcomeKind::kLocalError;
      outcome.error_number = EINVAL;
      outcome.status = IP_BAD_REQ;
      break;
  }
  FinishUnsent(message.id, found->second.request, outcome);
  spares_.Take(in_flight_, found);
}

// A deadline equal to `now` has passed. The outcome is given the request's own timeout, without
// the grace or the time it was held back.
void ProberEchoEngine::ExpireDeadlines(EngineClock::time_point now) {
  for (auto it = in_flight_.begin(); it != in_flight_.end();) {
    if (it->second.deadline > now) {
      ++it;
      continue;
    }
    finished_.push_back(FinishedProbe{
        it->first, it->second.request,
        TimedOut(
            std::chrono::duration_cast<std::chrono::microseconds>(it->second.request.timeout))});
    if (Running()) {
      wire::AppendCancel(to_write_, it->first);
    }
    it = spares_.Take(in_flight_, it);
  }
  // Flushing waits until the loop is over because it may call Stop, which clears in_flight_ and
  // would invalidate the iterator. It also sends all the cancels together.
  Flush();
}

// Replies are taken in before deadlines are judged, so an outcome that has already arrived wins
// over a timeout. Those that an Await is waiting for stay in finished_.
std::vector<FinishedProbe> ProberEchoEngine::Collect() {
  ForgetWhatAForkInherited();
  Flush();
  if (ReadAvailable()) {
    TakeFrames();
  }
  ExpireDeadlines(Now());
  if (local_) {
    local_->Collect(Now(), finished_);
  }
  return HandOut(finished_, awaited_);
}

TransportProbes& ProberEchoEngine::Local() {
  if (!local_) {
    local_ = std::make_unique<TransportProbes>();
  }
  return *local_;
}

void ProberEchoEngine::Poll(std::optional<EngineClock::time_point> until) {
  std::vector<pollfd> watched;
  for (const int fd : Descriptors()) {
    watched.push_back(pollfd{fd, POLLIN, 0});
  }
  if (!watched.empty()) {
    PollUntil(watched, until);
  }
}

void ProberEchoEngine::Wait(std::optional<EngineClock::time_point> until) {
  ForgetWhatAForkInherited();
  const std::optional<EngineClock::time_point> wake = Earlier(NextDeadline(), until);
  // With no moment to wake at and nothing in flight, the poll could sleep for good.
  if (!wake && in_flight_.empty() && (!local_ || local_->InFlightCount() == 0)) {
    return;
  }
  Poll(wake);
}

std::optional<EchoOutcome> ProberEchoEngine::Await(ProbeId id) {
  ForgetWhatAForkInherited();
  const AwaitMark mark(awaited_, id);
  for (;;) {
    if (std::optional<EchoOutcome> outcome = TakeFinished(finished_, id)) {
      return outcome;
    }
    // Looked up afresh on each turn, since reading, expiry and the hook can all change the map. An
    // id neither finished nor in flight is unknown, cancelled or already collected, and gives
    // nothing.
    const auto flying = in_flight_.find(id);
    const bool local = local_ && local_->Flies(id);
    if (flying == in_flight_.end() && !local) {
      return std::nullopt;
    }
    // Other probes' outcomes wait for their collector, or for the hook.
    Poll(Earlier(local ? local_->NextDeadline() : std::optional(flying->second.deadline),
                 AwaitHookDue()));
    if (ReadAvailable()) {
      TakeFrames();
    }
    ExpireDeadlines(Now());
    if (local_) {
      local_->Collect(Now(), finished_);
    }
    RunAwaitHook();
  }
}

// Each request takes one token, and the count may fall below zero to stand for the queue. With a
// rate of 100 and a burst of 10, ten requests at once leave now; the eleventh brings tokens_ to -1
// and leaves 10 ms later, the twelfth 20 ms later. After a pause of 50 ms five tokens are back. A
// rate of 0 means no holding back, and leaving early then also avoids dividing by it.
EngineClock::time_point ProberEchoEngine::NextDeparture(EngineClock::time_point now) {
  if (hello_.rate == 0) {
    return now;
  }
  const std::chrono::duration<double> passed = now - refilled_;
  refilled_ = now;
  tokens_ = std::min<double>(hello_.burst, tokens_ + std::max(0.0, passed.count()) * hello_.rate);
  tokens_ -= 1.0;
  if (tokens_ >= 0.0) {
    return now;
  }
  return now + std::chrono::duration_cast<EngineClock::duration>(
                   std::chrono::duration<double>(-tokens_ / hello_.rate));
}

// An id that is not in flight at the prober, such as a finished or a locally sent one, gets the
// present moment.
EngineClock::time_point ProberEchoEngine::Departure(ProbeId id) const {
  const auto found = in_flight_.find(id);
  return found != in_flight_.end() ? found->second.departure : Now();
}

int ProberEchoEngine::OpenSocket(AddressFamily family) {
  ForgetWhatAForkInherited();
  if (!Running() && !Start()) {
    return start_error_;
  }
  return static_cast<int>(family == AddressFamily::kIPv4 ? hello_.ipv4_error : hello_.ipv6_error);
}

}  // namespace quarnel
