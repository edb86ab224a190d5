// A link of the test network that serializes exactly: it forwards every
// frame between two interfaces and holds each one for just its bytes at the
// link's rate, one frame after another in the order they came (a FIFO
// queue), so that a probe's round trip grows by exactly size/rate on it.
// Each direction has its own rate, so a link slow one way only can be
// built. A relay that releases bytes in steps of time (vde2's wirefilter
// carries a millisecond's worth at a time) shows link speeds as stairs;
// this one leaves nothing but the scheduler's wake-up, which is the same
// for every size.
//
//   quarnel-serial-link A B [--rate-ab BPS] [--rate-ba BPS] [--loss-ab P]
//                       [--loss-ba P] [--queue-ms MS] [--seed N] [--ready FILE]
//
// A and B are interfaces of this namespace (one end of a veth each); frames
// read on A leave by B at rate-ab bits a second, frames read on B leave by
// A at rate-ba (0, the default: at once). --loss-* drops that percentage of
// a direction's frames at random; --queue-ms drops a frame that would wait
// longer than that before its last bit leaves (200 by default), as a tail-
// drop queue does. Once both interfaces are open it creates FILE (if
// given). It ends on SIGTERM or SIGINT, printing its counts on stderr.
//
// A frame's time starts when the kernel received it (its receive stamp), not
// when this program got round to reading it, so a late read delays nothing.
// Frames go through with their offload header (PACKET_VNET_HDR): a UDP or
// TCP segment whose checksum the sender left to the device, or a TCP
// segment the sender's device would cut, crosses as it would cross a veth,
// rather than arriving with a checksum nobody filled in.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Nanos = std::int64_t;

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
  g_stop = 1;
}

Nanos Clock(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<Nanos>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

Nanos Monotonic() {
  return Clock(CLOCK_MONOTONIC);
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "quarnel-serial-link: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: quarnel-serial-link A B [--rate-ab BPS] [--rate-ba BPS] [--loss-ab P]\n"
               "                           [--loss-ba P] [--queue-ms MS] [--seed N] [--ready "
               "FILE]\n");
  std::exit(2);
}

// Owns one packet socket bound to one interface.
class PacketSocket {
 public:
  explicit PacketSocket(const std::string& interface) : index_(if_nametoindex(interface.c_str())) {
    if (index_ == 0)
      Die("no interface " + interface);
    fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
    if (fd_ < 0)
      Die("packet socket");
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(index_);
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      Die("bind to " + interface);
    // What this program sends by the interface is no arrival: without
    // this, the socket would read its own frames back.
    const int one = 1;
    setsockopt(fd_, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
    if (setsockopt(fd_, SOL_PACKET, PACKET_VNET_HDR, &one, sizeof one) != 0)
      Die("offload headers on " + interface);
    packet_mreq promiscuous{};
    promiscuous.mr_ifindex = static_cast<int>(index_);
    promiscuous.mr_type = PACKET_MR_PROMISC;
    setsockopt(fd_, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &promiscuous, sizeof promiscuous);
    if (setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one) != 0)
      Die("receive stamps on " + interface);
    // Room for a slow link's queue while the frames wait in the socket.
    const int buffer = 8 << 20;
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    if (setsockopt(fd_, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof buffer) != 0)
      setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  }
  ~PacketSocket() {
    if (fd_ >= 0)
      close(fd_);
  }
  PacketSocket(const PacketSocket&) = delete;
  PacketSocket& operator=(const PacketSocket&) = delete;

  int fd() const { return fd_; }
  unsigned index() const { return index_; }

 private:
  unsigned index_;
  int fd_ = -1;
};

// What the kernel puts before each frame, and takes before each one sent:
// struct virtio_net_hdr (flags, GSO type, header length, GSO size, checksum
// start and offset), passed on unread. Its header cannot be included in
// C++ (a field there is named `class`).
constexpr std::size_t kOffload = 10;

struct Frame {
  std::vector<unsigned char> bytes;  // the offload header, then the frame
  Nanos due = 0;                     // when its last bit has left (monotonic)
};

struct Counts {
  unsigned long forwarded = 0, lost = 0, queue_full = 0, send_failed = 0, outgoing = 0;
};

// One way across the link: frames read on `in` leave by `out`.
class Direction {
 public:
  Direction(const char* name, const PacketSocket& in, const PacketSocket& out, double bps,
            double loss_percent, Nanos queue_limit, std::uint32_t seed)
      : name_(name),
        in_(in),
        out_(out),
        bps_(bps),
        loss_(loss_percent / 100.0),
        queue_limit_(queue_limit),
        random_(seed) {}

  // Reads every frame that has arrived and gives it its time of leaving.
  void Read() {
    for (;;) {
      sockaddr_ll from{};
      iovec data{buffer_.data(), buffer_.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
      msghdr message{};
      message.msg_name = &from;
      message.msg_namelen = sizeof from;
      message.msg_iov = &data;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      const ssize_t got = recvmsg(in_.fd(), &message, MSG_DONTWAIT | MSG_TRUNC);
      if (got < 0) {
        if (errno == EINTR)
          continue;
        return;
      }
      if (from.sll_pkttype == PACKET_OUTGOING) {
        ++counts_.outgoing;
        continue;
      }
      const Nanos read_at = Monotonic();
      Nanos arrival = read_at;
      for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          timespec stamp{};
          std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
          const Nanos real = static_cast<Nanos>(stamp.tv_sec) * 1000000000 + stamp.tv_nsec;
          // The stamp is wall-clock time: moved to the monotonic clock by
          // the two clocks' difference now.
          const Nanos stamped = real - (Clock(CLOCK_REALTIME) - read_at);
          if (stamped <= read_at && stamped > read_at - 1000000000)
            arrival = stamped;
        }
      }
      const std::size_t read = std::min(static_cast<std::size_t>(got), buffer_.size());
      if (read <= kOffload + ETH_HLEN)
        continue;
      const std::size_t size = read - kOffload;  // the frame's own bytes
      if (loss_ > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < loss_) {
        ++counts_.lost;
        continue;
      }
      // Store and forward: the frame starts once the one before it has
      // left, and leaves when its last bit has.
      const Nanos start = std::max(arrival, last_due_);
      const Nanos hold =
          bps_ > 0 ? static_cast<Nanos>(std::llround(static_cast<double>(size) * 8e9 / bps_)) : 0;
      if (start + hold - arrival > queue_limit_) {
        ++counts_.queue_full;
        continue;
      }
      Frame frame;
      frame.bytes.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(read));
      frame.due = start + hold;
      last_due_ = frame.due;
      queue_.push_back(std::move(frame));
    }
  }

  // Sends the frames whose time has come.
  void Send(Nanos now) {
    while (!queue_.empty() && queue_.front().due <= now) {
      const Frame& frame = queue_.front();
      sockaddr_ll to{};
      to.sll_family = AF_PACKET;
      to.sll_ifindex = static_cast<int>(out_.index());
      to.sll_halen = ETH_ALEN;
      std::memcpy(to.sll_addr, frame.bytes.data() + kOffload, ETH_ALEN);
      if (sendto(out_.fd(), frame.bytes.data(), frame.bytes.size(), 0,
                 reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
        ++counts_.send_failed;
      else
        ++counts_.forwarded;
      queue_.pop_front();
    }
  }

  // When the next frame is due, if one is waiting.
  bool Next(Nanos& due) const {
    if (queue_.empty())
      return false;
    due = queue_.front().due;
    return true;
  }

  void Print() const {
    std::fprintf(stderr,
                 "quarnel-serial-link %s: %lu forwarded, %lu lost, %lu over the queue, %lu "
                 "failed to send\n",
                 name_, counts_.forwarded, counts_.lost, counts_.queue_full, counts_.send_failed);
  }

 private:
  const char* name_;
  const PacketSocket& in_;
  const PacketSocket& out_;
  double bps_;
  double loss_;
  Nanos queue_limit_;
  std::mt19937 random_;
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(65536 + 64);
  std::deque<Frame> queue_;
  Nanos last_due_ = 0;
  Counts counts_;
};

double Number(const char* text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  if (errno != 0 || end == text || *end != '\0' || !std::isfinite(value) || value < 0)
    Usage();
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> interfaces;
  double rate_ab = 0, rate_ba = 0, loss_ab = 0, loss_ba = 0, queue_ms = 200;
  std::uint32_t seed = 1;
  std::string ready;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) == 0) {
      if (i + 1 >= argc)
        Usage();
      const char* value = argv[++i];
      if (arg == "--rate-ab")
        rate_ab = Number(value);
      else if (arg == "--rate-ba")
        rate_ba = Number(value);
      else if (arg == "--loss-ab")
        loss_ab = Number(value);
      else if (arg == "--loss-ba")
        loss_ba = Number(value);
      else if (arg == "--queue-ms")
        queue_ms = Number(value);
      else if (arg == "--seed")
        seed = static_cast<std::uint32_t>(Number(value));
      else if (arg == "--ready")
        ready = value;
      else
        Usage();
    } else {
      interfaces.push_back(arg);
    }
  }
  if (interfaces.size() != 2 || loss_ab > 100 || loss_ba > 100)
    Usage();

  // Wake-ups as close to their time as the kernel can make them.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  sched_param priority{};
  priority.sched_priority = 10;
  sched_setscheduler(0, SCHED_FIFO, &priority);  // where allowed; else as it is

  sigset_t blocked, during_wait;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigprocmask(SIG_BLOCK, &blocked, &during_wait);
  sigdelset(&during_wait, SIGTERM);
  sigdelset(&during_wait, SIGINT);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  const PacketSocket a(interfaces[0]);
  const PacketSocket b(interfaces[1]);
  const Nanos queue_limit = static_cast<Nanos>(queue_ms * 1e6);
  Direction ab("a->b", a, b, rate_ab, loss_ab, queue_limit, seed);
  Direction ba("b->a", b, a, rate_ba, loss_ba, queue_limit, seed + 1);
  if (!ready.empty() && !std::ofstream(ready))
    Die("ready file " + ready);

  // Within this much of a frame's time, wait by watching the clock: a
  // sleep this short would wake late.
  constexpr Nanos kSpin = 30000;
  while (!g_stop) {
    Nanos now = Monotonic();
    ab.Send(now);
    ba.Send(now);
    Nanos due = 0, other = 0;
    bool waiting = ab.Next(due);
    if (ba.Next(other) && (!waiting || other < due)) {
      due = other;
      waiting = true;
    }
    if (waiting && due - now <= kSpin) {
      while (Monotonic() < due) {
      }
      ab.Read();
      ba.Read();
      continue;
    }
    pollfd fds[2] = {{a.fd(), POLLIN, 0}, {b.fd(), POLLIN, 0}};
    timespec timeout{};
    if (waiting) {
      const Nanos wait = due - now - kSpin;
      timeout.tv_sec = static_cast<time_t>(wait / 1000000000);
      timeout.tv_nsec = static_cast<long>(wait % 1000000000);
    }
    const int ready_count = ppoll(fds, 2, waiting ? &timeout : nullptr, &during_wait);
    if (ready_count < 0 && errno != EINTR)
      Die("poll");
    ab.Read();
    ba.Read();
  }
  ab.Print();
  ba.Print();
  return 0;
}
