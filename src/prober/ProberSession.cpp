/*
 * Turns a client's byte stream into echoes and finished echoes back into frames, within a token
 * bucket and caps on what is outstanding. Feed cuts input into frames; an accepted request joins
 * waiting_, SendWaiting moves it to sent_ when a token is there, and Step collects the engine's
 * results and writes their outcomes to output_. by_client_ maps each unfinished client id to its
 * engine id, or to 0 while it waits. held_bytes_ and reply_bytes_ cover both queues, so each way
 * out of them must subtract what TakeRequest added.
 */
#include "prober/ProberSession.h"

#include <algorithm>

namespace quarnel::prober {

using wire::WireError;

// The bucket starts full, so a new client may send its whole burst at once. Whatever rate and
// burst the given hello carries are replaced by the limits enforced here.
ProberSession::ProberSession(EchoEngine& engine, wire::HelloMessage hello, ProberLimits limits)
    : engine_(engine), limits_(limits), tokens_(limits.burst), refilled_(engine.Now()) {
  hello.rate = limits_.rate;
  hello.burst = limits_.burst;
  wire::AppendHello(output_, hello);
}

bool ProberSession::Feed(std::span<const std::byte> bytes) {
  input_.insert(input_.end(), bytes.begin(), bytes.end());
  std::size_t used = 0;
  for (;;) {
    // A frame's body is a view into input_, so nothing is erased until the loop ends and `used`
    // moves on instead. An unfinished frame stays for the next call.
    const wire::Frame frame = wire::NextFrame(std::span(input_).subspan(used));
    if (frame.error != WireError::kNone) {
      wire::AppendError(output_, {0, frame.error, wire::WireErrorText(frame.error)});
      input_.clear();
      return false;
    }
    if (!frame.complete) {
      break;
    }
    Take(frame);
    used += frame.size;
  }
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(used));
  return true;
}

void ProberSession::Take(const wire::Frame& frame) {
  switch (static_cast<wire::FrameType>(frame.type)) {
    case wire::FrameType::kEchoRequest:
      TakeRequest(frame.body);
      return;
    case wire::FrameType::kCancel:
      TakeCancel(frame.body);
      return;
    default:
      // Its length is known, so the stream goes on after it.
      wire::AppendError(output_,
                        {0, WireError::kUnknownType, wire::WireErrorText(WireError::kUnknownType)});
      return;
  }
}

void ProberSession::Refuse(std::uint64_t id, WireError error) {
  wire::AppendError(output_, {id, error, wire::WireErrorText(error)});
}

void ProberSession::RefuseAsBusy(std::uint64_t id, const std::string& why) {
  wire::AppendError(output_, {id, WireError::kBusy, "busy: " + why});
}

void ProberSession::TakeRequest(std::span<const std::byte> body) {
  std::optional<wire::EchoRequestMessage> message = wire::ReadEchoRequest(body);
  // An id may be used again only after its earlier request has finished or been cancelled. Zero is
  // refused because in an error frame it means no probe.
  if (!message || message->id == 0 || by_client_.contains(message->id)) {
    Refuse(wire::LeadingId(body), WireError::kMalformed);
    return;
  }
  if (const WireError fault = wire::RequestFault(*message); fault != WireError::kNone) {
    Refuse(message->id, fault);
    return;
  }
  // A reply echoes the payload and nothing else: room beyond it would only
  // ever hold what is not this client's.
  message->reply_capacity = std::min(message->reply_capacity, message->payload_size);
  // Waiting requests count like sent ones: with a limit of 100, 97 waiting and 3 sent refuse the
  // next.
  if (waiting_.size() + sent_.size() >= limits_.outstanding) {
    RefuseAsBusy(message->id, std::to_string(limits_.outstanding) +
                                  " echoes outstanding, this user's limit (outstanding=)");
    return;
  }
  if (held_bytes_ + message->data.size() > kMaxHeldBytes) {
    RefuseAsBusy(message->id, "payload held for echoes outstanding would pass " +
                                  std::to_string(kMaxHeldBytes >> 20) + " MiB");
    return;
  }
  if (reply_bytes_ + message->reply_capacity > kMaxReplyBytes) {
    RefuseAsBusy(message->id, "reply room for echoes outstanding would pass " +
                                  std::to_string(kMaxReplyBytes >> 20) + " MiB");
    return;
  }
  Waiting& entry = waiting_.emplace_back();
  entry.message = *message;
  entry.data.assign(message->data.begin(), message->data.end());
  // The copied message still views the frame, which Feed erases later; from here on it views the
  // entry's own bytes.
  entry.message.data = entry.data;
  held_bytes_ += entry.data.size();
  reply_bytes_ += message->reply_capacity;
  by_client_.emplace(message->id, 0);
  SendWaiting();
}

void ProberSession::TakeCancel(std::span<const std::byte> body) {
  const std::optional<std::uint64_t> id = wire::ReadCancel(body);
  if (!id) {
    Refuse(wire::LeadingId(body), WireError::kMalformed);
    return;
  }
  const auto known = by_client_.find(*id);
  if (known == by_client_.end()) {
    return;  // finished already: its outcome is on its way
  }
  if (known->second != 0) {
    // The engine was given a view of the reply buffer, so it is told to cancel before the buffer
    // is freed. The token spent is not given back.
    engine_.Cancel(known->second);
    const auto sent = sent_.find(known->second);
    if (sent != sent_.end()) {
      reply_bytes_ -= sent->second.reply.size();
      held_bytes_ -= sent->second.held;
      sent_.erase(sent);
    }
  } else {
    const auto queued = std::find_if(waiting_.begin(), waiting_.end(),
                                     [&](const Waiting& w) { return w.message.id == *id; });
    if (queued != waiting_.end()) {
      held_bytes_ -= queued->data.size();
      reply_bytes_ -= queued->message.reply_capacity;
      waiting_.erase(queued);
    }
  }
  by_client_.erase(known);
}

void ProberSession::Refill(EngineClock::time_point now) {
  const std::chrono::duration<double> passed = now - refilled_;
  refilled_ = now;
  // Fractions of a token are kept, and a pause earns no more than the burst. At rate 500 and burst
  // 3, an empty bucket holds 2 tokens after 4 ms, and 3, not 5, after 10 ms.
  tokens_ = std::min<double>(limits_.burst, tokens_ + std::max(0.0, passed.count()) * limits_.rate);
}

void ProberSession::SendWaiting() {
  Refill(engine_.Now());
  while (!waiting_.empty() && tokens_ >= 1.0) {
    tokens_ -= 1.0;
    Waiting entry = std::move(waiting_.front());
    waiting_.pop_front();
    const wire::EchoRequestMessage& message = entry.message;
    EchoRequest request;
    request.destination = message.destination;
    request.payload_size = message.payload_size;
    request.dont_fragment = message.dont_fragment;
    request.transmit_stamp = message.transmit_stamp;
    request.ttl = message.ttl;
    request.tos = message.tos;
    request.timeout = std::chrono::milliseconds(message.timeout_ms);
    request.payload_data = entry.data;
    Sent sent{message.id, std::vector<std::byte>(message.reply_capacity), entry.data.size()};
    // This view outlives the move of `sent` into the map, as a moved vector keeps its heap buffer.
    request.reply_data = sent.reply;
    const ProbeId id = engine_.Send(request);
    by_client_[message.id] = id;
    sent_.emplace(id, std::move(sent));
  }
}

void ProberSession::Step() {
  SendWaiting();
  for (const FinishedProbe& probe : engine_.Collect()) {
    const auto found = sent_.find(probe.id);
    // A cancel has already removed the entry and its counts, so nothing is reported.
    if (found == sent_.end()) {
      continue;
    }
    const Sent& sent = found->second;
    // The reported size may exceed the room asked for: 56 bytes echoed into room for 16 send back
    // 16. An outcome that is no reply carries no data.
    const std::size_t echoed = std::min(sent.reply.size(), probe.outcome.reply_data_size);
    wire::AppendOutcome(
        output_,
        {sent.client_id, probe.outcome,
         std::span(sent.reply).first(probe.outcome.kind == EchoOutcomeKind::kReply ? echoed : 0)});
    by_client_.erase(sent.client_id);
    reply_bytes_ -= sent.reply.size();
    held_bytes_ -= sent.held;
    // Erased last, because `sent` refers into this entry and the outcome's data was a view of its
    // buffer.
    sent_.erase(found);
  }
}

std::optional<EngineClock::time_point> ProberSession::NextWake() const {
  std::optional<EngineClock::time_point> wake = engine_.NextDeadline();
  if (!waiting_.empty()) {
    // SendWaiting leaves requests waiting only when less than one token remains, so the wait is
    // above zero. At rate 500 with 0.25 tokens, the missing 0.75 takes 1.5 ms from the last
    // refill.
    const auto token =
        refilled_ + std::chrono::duration_cast<EngineClock::duration>(
                        std::chrono::duration<double>((1.0 - tokens_) / limits_.rate));
    if (!wake || token < *wake) {
      wake = token;
    }
  }
  return wake;
}

}  // namespace quarnel::prober
