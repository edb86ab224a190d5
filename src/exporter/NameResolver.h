// Name lookups that never block their caller: c-ares on a thread of its
// own, each lookup bounded by a deadline, and, where the caller asks, its
// answer kept for the record's time to live. Many callers asking for one
// name at once share one query.
//
// A name is looked up as quarnel-cli looks it up (the first IPv4 address,
// else the first IPv6 one), through the name servers of /etc/resolv.conf
// and the names of /etc/hosts. Literals are answered at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "probe/address/HostLookup.h"
#include "probe/address/IpAddress.h"
#include "probe/socket/UniqueFd.h"

namespace quarnel::exporter {

struct NameAnswer {
  LookupEnd end = LookupEnd::kNoAddress;  // kFound, kNoAddress or kTimedOut
  std::optional<IpAddress> address;
  bool from_cache = false;
};

class NameResolver {
 public:
  using Done = std::function<void(const NameAnswer&)>;

  // Starts the thread; throws std::runtime_error when c-ares cannot start.
  NameResolver();
  // Answers what is still pending as timed out, and ends the thread.
  ~NameResolver();
  NameResolver(const NameResolver&) = delete;
  NameResolver& operator=(const NameResolver&) = delete;

  // Looks `host` up; `done` runs once, on the resolver's thread (on the
  // caller's for a literal, a text that is no name, or a cached answer), by
  // `deadline` at the latest. `keep`: keep the answer for the record's time
  // to live and answer from it meanwhile. `done` must not block.
  void Lookup(const std::string& host, std::chrono::steady_clock::time_point deadline, bool keep,
              Done done);

  // Names whose answers are kept now.
  std::size_t Kept() const;

 private:
  struct Waiter {
    std::chrono::steady_clock::time_point deadline;
    bool keep = false;
    Done done;
  };
  struct KeptAnswer {
    std::optional<IpAddress> address;
    std::chrono::steady_clock::time_point until;
  };
  struct Asked {
    std::string host;
    Waiter waiter;
  };

  void Loop();
  void Wake();
  void StartQueries(std::vector<Asked>& asked);
  void Answered(const std::string& host, int status, std::optional<IpAddress> address,
                std::chrono::seconds ttl);
  void ExpireWaiters(std::chrono::steady_clock::time_point now);
  std::optional<std::chrono::steady_clock::time_point> EarliestWaiter() const;

  struct Channel;
  std::unique_ptr<Channel> channel_;
  UniqueFd wake_;

  mutable std::mutex mutex_;
  std::vector<Asked> asked_;
  std::unordered_map<std::string, KeptAnswer> kept_;
  bool quit_ = false;

  // The thread's own: the queries under way, by name, and who waits.
  struct Pending {
    std::vector<Waiter> waiters;
    bool keep = false;
  };
  std::unordered_map<std::string, Pending> pending_;
  std::chrono::steady_clock::time_point next_purge_{};

  std::thread thread_;
};

}  // namespace quarnel::exporter
