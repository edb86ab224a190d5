// A modelled network path in place of the ICMP layer: every echo is answered
// at once by a rule the test chooses, and every probe is recorded with all
// that it asked of the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "probe/address/IpAddress.h"
#include "probe/library/IcmpApi.h"

namespace quarnel::testing {

struct Outcome {
  std::int32_t status = IP_SUCCESS;
  std::uint32_t round_trip_time = 0;  // written into the reply record on success
  bool sent = true;                   // false: refused before reaching the wire
  std::uint32_t replier = 0;          // the reply's source; 0 for the destination
  // The router that reported an error, and the next-hop MTU it gave.
  std::optional<IpAddress> reporter{};
  std::uint32_t next_hop_mtu = 0;
};

struct SentProbe {
  std::size_t size = 0;
  std::uint32_t destination = 0;  // network byte order
  std::uint8_t flags = 0;
  std::uint8_t ttl = 0;
  IP_OPTION_INFORMATION options{};
  // The reply buffer that the echo was offered.
  const std::byte* reply_data = nullptr;
  std::size_t reply_size = 0;
  std::uint32_t timeout = 0;
  // The destination of either family (for IPv4 the same as `destination`).
  IpAddress address;
};

// What the path does with an echo of `size` bytes; `dont_fragment` tells
// whether the flag was set.
using PathRule = std::function<Outcome(std::size_t size, bool dont_fragment)>;

// Sizes up to `limit` reply after `round_trip_time` ms; larger ones with the
// flag set are too big. Without the flag every size passes (it is fragmented).
PathRule LimitedPath(std::size_t limit, std::uint32_t round_trip_time = 1);

// A path whose router `reporter` leads on over a link of `mtu` bytes to a
// host that answers everything that fits: a don't-fragment echo whose
// datagram (payload + `header` bytes) exceeds it is reported too big with
// that MTU; every other one replies.
PathRule NarrowingPath(std::uint32_t mtu, IpAddress reporter, std::size_t header = 28);

// The same outcome for every echo.
PathRule Always(Outcome outcome);

// The given outcomes one per echo, in order; then `after` for the rest.
PathRule Scripted(std::vector<Outcome> outcomes, PathRule after);

class ModelPath final : public IcmpLibrary {
 public:
  explicit ModelPath(PathRule rule) : rule_(std::move(rule)) {}

  std::unique_ptr<IcmpFile> CreateFile() override;
  // IPv6 handles on the same path and rule; the reply record is the IPv6 one.
  std::unique_ptr<Icmp6File> Create6File() override;

  // Opening fails from now on with this last-error code (an errno).
  void RefuseToOpen(std::int32_t error) { open_error_ = error; }
  void SetRule(PathRule rule) { rule_ = std::move(rule); }
  // The MTU of this host's own link towards every destination; 0 (the
  // default) for one that cannot be told.
  void SetInterfaceMtu(std::uint32_t mtu) { interface_mtu_ = mtu; }
  std::uint32_t OutgoingInterfaceMtu(const IpAddress&) override { return interface_mtu_; }
  // Runs inside the echo, after its outcome is chosen: what a user does while
  // the thread is blocked on the probe (the event is then pending).
  void DuringEcho(std::function<void(std::size_t echo_index)> hook) {
    during_echo_ = std::move(hook);
  }
  // Every operation is also appended here, if set.
  void LogTo(std::vector<std::string>* log) { log_ = log; }

  const std::vector<SentProbe>& Probes() const { return probes_; }
  std::vector<std::size_t> ProbeSizes() const;
  void ForgetProbes() { probes_.clear(); }
  int HandlesOpen() const { return handles_open_; }
  int HandlesClosed() const { return handles_closed_; }
  // Probes that began while an earlier probe's reply was still held.
  int OpenedWhileReplyHeld() const { return opened_while_reply_held_; }

 private:
  friend class ModelFile;
  friend class ModelFile6;
  bool MayOpen();
  std::uint32_t Echo(const IpAddress& destination, std::span<const std::byte> request,
                     const IP_OPTION_INFORMATION& options, std::span<std::byte> reply,
                     std::uint32_t timeout);

  PathRule rule_;
  std::int32_t open_error_ = 0;
  std::uint32_t interface_mtu_ = 0;
  std::function<void(std::size_t)> during_echo_;
  std::vector<std::string>* log_ = nullptr;
  std::vector<SentProbe> probes_;
  int handles_open_ = 0;
  int handles_closed_ = 0;
  int opened_while_reply_held_ = 0;
};

}  // namespace quarnel::testing
