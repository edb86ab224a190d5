/*
 * Runs name lookups on one thread that owns the c-ares channel and the table of pending names.
 * Lookup answers literals and kept names on the caller's thread; anything else goes into asked_,
 * and an eventfd wakes the loop. Each turn of Loop starts the new queries, times out waiters, then
 * polls until a socket, a wake or the nearest deadline needs it. An answer comes back through the
 * c-ares callback to Answered, which may keep it and calls the waiters. The mutex guards asked_,
 * kept_ and quit_, while pending_ needs no lock because other threads touch it only after the
 * join.
 */
#include "exporter/NameResolver.h"

#include <ares.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "probe/address/SocketAddress6.h"

namespace quarnel::exporter {
namespace {

using Clock = std::chrono::steady_clock;

// As the system resolver's callers take it: nothing longer is a host name.
constexpr std::size_t kLongestName = 254;
// Answers are kept for their record's time to live, within these bounds: a
// day at most, whatever the record says.
constexpr std::chrono::seconds kLongestKept{86400};
// Purging only frees memory: Lookup checks the expiry itself and does not serve an entry that has
// run out.
constexpr std::chrono::seconds kPurgeEvery{60};

bool NeedsNoServer(std::string_view host) {
  // The length of 3 is given because the set contains a NUL, at which a plain C string would end.
  return host.empty() || host.size() > kLongestName ||
         host.find_first_of(std::string_view("%:\0", 3)) != std::string_view::npos ||
         ParseIpAddress(host).has_value();
}

struct ChosenAddress {
  std::optional<IpAddress> address;
  std::chrono::seconds ttl{0};
};

// The first IPv4 address, else the first IPv6 one, as ResolveHost picks.
ChosenAddress Choose(const ares_addrinfo* info) {
  ChosenAddress v6;
  for (const ares_addrinfo_node* node = info ? info->nodes : nullptr; node != nullptr;
       node = node->ai_next) {
    if (node->ai_addr == nullptr)
      continue;
    // A negative time to live counts as 0, and an answer with 0 is not kept.
    const std::chrono::seconds ttl(std::max(node->ai_ttl, 0));
    if (node->ai_family == AF_INET &&
        node->ai_addrlen >= static_cast<ares_socklen_t>(sizeof(sockaddr_in))) {
      sockaddr_in v4;
      std::memcpy(&v4, node->ai_addr, sizeof v4);
      // An IPv4 address ends the search, wherever it stands: for one IPv6 node followed by one
      // IPv4 node, the IPv4 address is returned and the remembered IPv6 one dropped.
      return {IpAddress::V4(v4.sin_addr.s_addr), ttl};
    }
    if (node->ai_family == AF_INET6 && !v6.address &&
        node->ai_addrlen >= static_cast<ares_socklen_t>(sizeof(sockaddr_in6))) {
      sockaddr_in6 socket_address;
      std::memcpy(&socket_address, node->ai_addr, sizeof socket_address);
      v6 = {UnmappedAddress(FromSocketAddress6(socket_address)), ttl};
    }
  }
  return v6;
}

}  // namespace

// The c-ares channel and the queries in flight on it; the thread's alone.
struct NameResolver::Channel {
  ares_channel channel = nullptr;
  // What a query's callback needs; owned here until the callback runs.
  struct Context {
    NameResolver* resolver = nullptr;
    std::string host;
  };
  // Keyed by the raw pointer that c-ares hands back to the callback, so the callback can find and
  // free its own context.
  std::unordered_map<Context*, std::unique_ptr<Context>> contexts;

  Channel() {
    if (const int status = ares_library_init(ARES_LIB_INIT_ALL); status != ARES_SUCCESS)
      throw std::runtime_error(std::string("c-ares: ") + ares_strerror(status));
    if (const int status = ares_init(&channel); status != ARES_SUCCESS) {
      // The destructor does not run when a constructor throws, so the library's initialisation is
      // undone by hand here.
      ares_library_cleanup();
      throw std::runtime_error(std::string("c-ares: ") + ares_strerror(status));
    }
  }
  ~Channel() {
    // Calls back every query still under way, with ARES_EDESTRUCTION.
    ares_destroy(channel);
    ares_library_cleanup();
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
};

NameResolver::NameResolver()
    : channel_(std::make_unique<Channel>()), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!wake_)
    throw std::runtime_error(std::string("eventfd: ") + std::strerror(errno));
  // Started last, once the channel and the eventfd are known to be good, since Loop uses both from
  // its first turn.
  thread_ = std::thread([this] { Loop(); });
}

NameResolver::~NameResolver() {
  {
    const std::lock_guard lock(mutex_);
    quit_ = true;
  }
  Wake();
  // After the join nothing else touches pending_, so it can be emptied here. Loop checks quit_
  // before it takes the queue, so asked_ may still hold requests that were never started; they are
  // answered below too.
  thread_.join();
  // Those who still wait hear that their time ran out.
  for (auto& [host, pending] : pending_) {
    for (Waiter& waiter : pending.waiters)
      waiter.done({LookupEnd::kTimedOut, std::nullopt, false});
  }
  pending_.clear();
  for (Asked& asked : asked_)
    asked.waiter.done({LookupEnd::kTimedOut, std::nullopt, false});
  // Comes after the waiters were answered: the callbacks that ares_destroy triggers return early
  // and call nobody.
  channel_.reset();
}

void NameResolver::Wake() {
  // The eventfd's counter stays readable until it is read, so a wake sent before the loop reaches
  // poll is not lost, and several wakes merge into one.
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

void NameResolver::Lookup(const std::string& host, Clock::time_point deadline, bool keep,
                          Done done) {
  if (NeedsNoServer(host)) {
    const std::optional<IpAddress> address = ResolveHost(host, FamilyChoice::kAny);
    done({address ? LookupEnd::kFound : LookupEnd::kNoAddress, address, false});
    return;
  }
  std::optional<NameAnswer> kept;
  {
    const std::lock_guard lock(mutex_);
    // Without `keep` the kept answers are passed over, and the name is asked afresh or joins a
    // query already under way.
    const auto found = keep ? kept_.find(host) : kept_.end();
    if (found != kept_.end() && Clock::now() < found->second.until)
      kept = NameAnswer{found->second.address ? LookupEnd::kFound : LookupEnd::kNoAddress,
                        found->second.address, true};
    else
      asked_.push_back({host, {deadline, keep, std::move(done)}});
  }
  // Called after the mutex is released, so a callback that calls Lookup or Kept again does not
  // deadlock.
  if (kept) {
    done(*kept);
    return;
  }
  Wake();
}

std::size_t NameResolver::Kept() const {
  const std::lock_guard lock(mutex_);
  return kept_.size();
}

void NameResolver::StartQueries(std::vector<Asked>& asked) {
  for (Asked& one : asked) {
    // Two requests for one name give one entry with two waiters, and only the first of them starts
    // a query. One waiter with `keep` is enough for the answer to be kept.
    auto [entry, fresh] = pending_.try_emplace(one.host);
    entry->second.keep = entry->second.keep || one.waiter.keep;
    entry->second.waiters.push_back(std::move(one.waiter));
    if (!fresh)
      continue;  // asked already: the answer serves both
    auto context = std::make_unique<Channel::Context>(Channel::Context{this, one.host});
    // Taken before the move on the next line, which leaves `context` null.
    Channel::Context* raw = context.get();
    channel_->contexts.emplace(raw, std::move(context));
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    // c-ares may run the callback before this call returns, for instance for a name found in the
    // hosts file. The waiter therefore has to be in pending_ already, and `entry` must not be used
    // afterwards, because Answered erases it.
    ares_getaddrinfo(
        channel_->channel, one.host.c_str(), nullptr, &hints,
        [](void* arg, int status, int /*timeouts*/, ares_addrinfo* result) {
          const ChosenAddress chosen = status == ARES_SUCCESS ? Choose(result) : ChosenAddress{};
          if (result != nullptr)
            ares_freeaddrinfo(result);
          // The resolver is ending: its destructor has answered, and the
          // channel frees the contexts.
          if (status == ARES_EDESTRUCTION)
            return;
          auto* context = static_cast<Channel::Context*>(arg);
          NameResolver& resolver = *context->resolver;
          // The name is moved out, and the resolver fetched, before the erase below destroys the
          // context that holds them.
          const std::string host = std::move(context->host);
          resolver.channel_->contexts.erase(context);
          resolver.Answered(host, status, chosen.address, chosen.ttl);
        },
        raw);
  }
  asked.clear();
}

void NameResolver::Answered(const std::string& host, int status, std::optional<IpAddress> address,
                            std::chrono::seconds ttl) {
  const auto found = pending_.find(host);
  if (found == pending_.end())
    return;
  // The entry leaves the table before any callback runs, so each waiter is called once and a later
  // request for the name starts a new query.
  Pending pending = std::move(found->second);
  pending_.erase(found);
  // A name server that could not be asked says nothing of the name: only
  // an answer is kept.
  const bool answered = status == ARES_SUCCESS || status == ARES_ENOTFOUND ||
                        status == ARES_ENODATA || status == ARES_ENONAME;
  // A name without an address is not kept, so it is asked again next time. A time to live of
  // 172800 seconds is cut to 86400.
  if (pending.keep && answered && address && ttl.count() > 0) {
    const std::lock_guard lock(mutex_);
    kept_[host] = {address, Clock::now() + std::min(ttl, kLongestKept)};
  }
  const NameAnswer answer{address ? LookupEnd::kFound : LookupEnd::kNoAddress, address, false};
  for (Waiter& waiter : pending.waiters)
    waiter.done(answer);
}

void NameResolver::ExpireWaiters(Clock::time_point now) {
  for (auto& [host, pending] : pending_) {
    // A waiter is removed in the same step that answers it, so a late answer cannot call it a
    // second time.
    std::erase_if(pending.waiters, [now](Waiter& waiter) {
      if (now < waiter.deadline)
        return false;
      waiter.done({LookupEnd::kTimedOut, std::nullopt, false});
      return true;
    });
  }
  // The queries go on without waiters: their answers may still be kept.
  if (now >= next_purge_) {
    next_purge_ = now + kPurgeEvery;
    const std::lock_guard lock(mutex_);
    std::erase_if(kept_, [now](const auto& entry) { return entry.second.until <= now; });
  }
}

std::optional<Clock::time_point> NameResolver::EarliestWaiter() const {
  std::optional<Clock::time_point> earliest;
  for (const auto& [host, pending] : pending_) {
    for (const Waiter& waiter : pending.waiters)
      earliest = earliest ? std::min(*earliest, waiter.deadline) : waiter.deadline;
  }
  return earliest;
}

void NameResolver::Loop() {
  std::vector<Asked> asked;
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      if (quit_)
        return;
      asked.swap(asked_);
    }
    StartQueries(asked);
    // Runs after StartQueries, so a request whose deadline has already passed is answered in this
    // same turn.
    ExpireWaiters(Clock::now());

    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    const int bits = ares_getsock(channel_->channel, sockets, ARES_GETSOCK_MAXNUM);
    // Index 0 is the eventfd; the sockets of c-ares follow from index 1, which the loop after poll
    // relies on.
    std::vector<pollfd> watched{{wake_.get(), POLLIN, 0}};
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i))
        events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i))
        events |= POLLOUT;
      if (events != 0)
        watched.push_back({sockets[i], events, 0});
    }
    int timeout_ms = 1000;
    timeval until{};
    timeval longest{1, 0};
    // Rounded up to whole milliseconds: 1500 microseconds give 2. Rounding down would wake poll
    // just before the timeout is due and make the loop spin. With no query under way the limit of
    // one second applies.
    if (const timeval* next = ares_timeout(channel_->channel, &longest, &until))
      timeout_ms = static_cast<int>(next->tv_sec * 1000 + (next->tv_usec + 999) / 1000);
    if (const auto earliest = EarliestWaiter()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*earliest - Clock::now()).count();
      // A deadline 2500 ms away leaves the wait at 1000 ms or less, and one already passed gives
      // 0, so poll returns at once; a negative value would make it wait without end.
      timeout_ms = static_cast<int>(std::clamp<long long>(left, 0, timeout_ms));
    }
    ::poll(watched.data(), watched.size(), timeout_ms);
    if (watched[0].revents & POLLIN) {
      std::uint64_t count = 0;
      // Reading sets the counter back to 0; otherwise each later poll would return immediately.
      [[maybe_unused]] const ssize_t got = ::read(wake_.get(), &count, sizeof count);
    }
    bool any = false;
    for (std::size_t i = 1; i < watched.size(); ++i) {
      const short got = watched[i].revents;
      if (got == 0)
        continue;
      any = true;
      // Errors and hang-ups count as readable, so that c-ares reads the socket and meets the
      // failure itself.
      const bool readable = (got & (POLLIN | POLLERR | POLLHUP)) != 0;
      const bool writable = (got & POLLOUT) != 0;
      ares_process_fd(channel_->channel, readable ? watched[i].fd : ARES_SOCKET_BAD,
                      writable ? watched[i].fd : ARES_SOCKET_BAD);
    }
    if (!any)
      ares_process_fd(channel_->channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // its timeouts
  }
}

}  // namespace quarnel::exporter
