// The CPU that one probe costs this process: the echo engine with 64 probes in
// flight on one socket, the engine one probe at a time, and the library that
// opens a socket for every echo, all on the loopback in the same run.
//
//   engine_cost [PROBES]     PROBES per peer and round, 6400 by default
//
// CPU is the process's user and system time, so the kernel's work for the
// echo (on the loopback: the reply too) is in every figure alike. A bare
// socket that sends and reads the same echoes without any matching gives the
// floor; the engine's own cost is what it spends beyond that. Target:
// engine, 64 in flight, <= 5 us.
//
// The same engine inside quarnel-prober (built beside this program), driven
// over its socket pair by ProberEchoEngine with 64 in flight, is measured
// too: this process's CPU and the prober's (from /proc/PID/schedstat), and
// what the two together add to the engine in process. The prober holds its
// client to 1000 echoes a second, so its batches go at that rate (and its
// rounds take longer; CPU is counted, not time).
//
// Beside the CPU, each peer's heap allocations per probe in this process,
// counted by this program's own operator new (target for the engine: none
// once its first round has warmed it up).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "peers/OneSocketPerProbeLibrary.h"
#include "probe/engine/EchoEngine.h"
#include "probe/engine/SocketEchoEngine.h"
#include "probe/library/IcmpApi.h"
#include "probe/socket/EchoSocket.h"
#include "probe/wire/ProberEchoEngine.h"

// Every allocation of this process, counted.
namespace {
std::atomic<std::uint64_t> allocations{0};

void* Allocate(std::size_t size, std::size_t alignment) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t rounded =
      (std::max<std::size_t>(size, 1) + alignment - 1) / alignment * alignment;
  void* memory = alignment <= alignof(std::max_align_t) ? std::malloc(rounded)
                                                        : std::aligned_alloc(alignment, rounded);
  if (memory == nullptr) {
    throw std::bad_alloc();
  }
  return memory;
}
}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size, alignof(std::max_align_t));
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return Allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::align_val_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
  std::free(memory);
}

namespace quarnel {
namespace {

constexpr std::size_t kInFlight = 64;
constexpr std::size_t kPayload = 56;
constexpr int kRounds = 5;

struct Cpu {
  double user_us = 0;
  double total_us = 0;
};

Cpu CpuNow() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto us = [](const timeval& t) { return t.tv_sec * 1e6 + static_cast<double>(t.tv_usec); };
  return {us(usage.ru_utime), us(usage.ru_utime) + us(usage.ru_stime)};
}

EchoRequest ToLoopback() {
  EchoRequest request;
  request.destination = IpAddress::V4(inet_addr("127.0.0.1"));
  request.payload_size = kPayload;
  request.dont_fragment = true;
  request.timeout = std::chrono::milliseconds(2000);
  return request;
}

// The CPU time a process has had, in microseconds: 0 where it is not known.
double ProcessCpuUs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  stat >> ns;
  return ns / 1000;
}

// Each returns the probes that were answered; the caller times them.
// `pace`: the least time from one batch to the next, so that a prober never
// has to hold echoes back (64 every 64 ms is its rate of 1000 a second).
std::size_t EngineInFlight(EchoEngine& engine, std::size_t probes,
                           std::chrono::milliseconds pace = std::chrono::milliseconds(0)) {
  std::size_t answered = 0;
  const EchoRequest request = ToLoopback();
  EngineClock::time_point next_batch = engine.Now();
  for (std::size_t sent = 0; sent < probes; sent += kInFlight) {
    while (engine.Now() < next_batch) {
      engine.Wait(next_batch);
    }
    next_batch = engine.Now() + pace;
    for (std::size_t i = 0; i < kInFlight; ++i) {
      engine.Send(request);
    }
    while (engine.Outstanding() != 0) {
      engine.Wait(std::nullopt);
      for (const FinishedProbe& probe : engine.Collect()) {
        answered += probe.outcome.kind == EchoOutcomeKind::kReply ? 1 : 0;
      }
    }
  }
  return answered;
}

std::size_t EngineOneAtATime(SocketEchoEngine& engine, std::size_t probes) {
  std::size_t answered = 0;
  const EchoRequest request = ToLoopback();
  for (std::size_t i = 0; i < probes; ++i) {
    answered += SendAndWait(engine, request).kind == EchoOutcomeKind::kReply ? 1 : 0;
  }
  return answered;
}

// The floor: the same echoes in batches of 64 over a bare socket, sent and
// read with one system call each and no matching at all. What the engine
// costs beyond it is its own.
std::size_t BareSocket(std::size_t probes) {
  int error = 0;
  std::optional<EchoSocket> socket = EchoSocket::Open(AddressFamily::kIPv4, error);
  if (!socket || socket->Apply(true, 64, 0) != 0) {
    return 0;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  std::vector<std::byte> packet(kIcmpHeaderSize + kPayload);
  const std::span<std::byte, kIcmpHeaderSize> header(packet.data(), kIcmpHeaderSize);
  std::vector<std::byte> buffer(65536);
  std::size_t answered = 0;
  std::uint16_t sequence = 0;
  for (std::size_t sent = 0; sent < probes; sent += kInFlight) {
    for (std::size_t i = 0; i < kInFlight; ++i) {
      ++sequence;
      WriteEchoRequestHeader(header, false, socket->identifier(), sequence);
      WriteChecksum(packet, InternetChecksum(packet));
      ::sendto(socket->fd(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to);
    }
    for (std::size_t i = 0; i < kInFlight; ++i) {
      if (::recv(socket->fd(), buffer.data(), buffer.size(), 0) > 0) {
        ++answered;
      }
    }
  }
  return answered;
}

std::size_t SocketPerProbe(std::size_t probes) {
  OneSocketPerProbeLibrary library;
  std::size_t answered = 0;
  std::vector<std::byte> payload(kPayload);
  std::vector<std::byte> reply(sizeof(ICMP_ECHO_REPLY) + kPayload);
  IP_OPTION_INFORMATION options{};
  options.Ttl = 64;
  options.Flags = IP_FLAG_DF;
  for (std::size_t i = 0; i < probes; ++i) {
    std::unique_ptr<IcmpFile> file = library.CreateFile();
    if (file && file->SendEcho(inet_addr("127.0.0.1"), payload, options, reply, 2000) == 1) {
      ++answered;
    }
  }
  return answered;
}

struct Peer {
  const char* name;
  std::function<std::size_t(std::size_t)> run;
  std::vector<double> total_us, user_us, allocations;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace
}  // namespace quarnel

int main(int argc, char** argv) {
  using namespace quarnel;
  const long probes_arg = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 6400;
  if (probes_arg < static_cast<long>(kInFlight) || probes_arg > 10'000'000) {
    std::fprintf(stderr, "usage: %s [PROBES]   (at least %zu)\n", argv[0], kInFlight);
    return 2;
  }
  const std::size_t probes = static_cast<std::size_t>(probes_arg) / kInFlight * kInFlight;
  SocketEchoEngine engine;
  if (const int error = engine.OpenSocket(AddressFamily::kIPv4); error != 0) {
    std::fprintf(stderr, "SKIP: no ICMP socket for this user (errno %d)\n", error);
    return 77;
  }
  std::printf("socket: %s; %zu probes of %zu bytes per peer and round, %d rounds\n",
              engine.UsesPingSocket(AddressFamily::kIPv4) ? "ping" : "raw", probes, kPayload,
              kRounds);
  ProberEchoEngine prober(QUARNEL_BENCH_PROBER);
  if (!prober.Running()) {
    std::fprintf(stderr, "no prober at %s (errno %d)\n", QUARNEL_BENCH_PROBER, prober.StartError());
    return 1;
  }
  std::vector<double> prober_own_us;
  Peer peers[] = {
      {"engine, 64 in flight",
       [&](std::size_t n) { return EngineInFlight(engine, n); },
       {},
       {},
       {}},
      {"bare socket, 64 at once", [](std::size_t n) { return BareSocket(n); }, {}, {}, {}},
      {"engine, one at a time",
       [&](std::size_t n) { return EngineOneAtATime(engine, n); },
       {},
       {},
       {}},
      {"one socket per probe", [](std::size_t n) { return SocketPerProbe(n); }, {}, {}, {}},
      {"prober, 64 in flight",
       [&](std::size_t n) {
         const double before = ProcessCpuUs(prober.ProberPid());
         const std::size_t answered =
             EngineInFlight(prober, n, std::chrono::milliseconds(kInFlight));
         prober_own_us.push_back((ProcessCpuUs(prober.ProberPid()) - before) /
                                 static_cast<double>(n));
         return answered;
       },
       {},
       {},
       {}},
  };
  // Rounds alternate the peers, so that a change of the machine's load
  // falls on all of them.
  for (int round = 0; round < kRounds; ++round) {
    for (Peer& peer : peers) {
      const std::uint64_t allocated_before = allocations.load();
      const Cpu before = CpuNow();
      const std::size_t answered = peer.run(probes);
      const Cpu after = CpuNow();
      peer.allocations.push_back(static_cast<double>(allocations.load() - allocated_before) /
                                 static_cast<double>(probes));
      if (answered != probes) {
        std::fprintf(stderr, "%s: %zu of %zu probes answered\n", peer.name, answered, probes);
        return 1;
      }
      peer.total_us.push_back((after.total_us - before.total_us) / static_cast<double>(probes));
      peer.user_us.push_back((after.user_us - before.user_us) / static_cast<double>(probes));
    }
  }
  const double peer_total = Median(peers[3].total_us);
  std::printf("%-24s %14s %14s %18s %14s\n", "per probe (median)", "CPU us", "user us",
              "CPU / socket per probe", "allocations");
  for (const Peer& peer : peers) {
    std::printf("%-24s %14.2f %14.2f %18.2f %14.3f\n", peer.name, Median(peer.total_us),
                Median(peer.user_us), Median(peer.total_us) / peer_total, Median(peer.allocations));
  }
  const double engine_us = Median(peers[0].total_us);
  const double own_us = engine_us - Median(peers[1].total_us);
  std::printf("the engine's own cost beyond the bare socket: %.2f us per probe\n", own_us);
  const double client_us = Median(peers[4].total_us);
  const double in_prober_us = Median(prober_own_us);
  std::printf(
      "through the prober: %.2f us in this process + %.2f us in the prober = %.2f us per probe,\n"
      "  %.2f us added to the engine in process (%.2fx its CPU)\n",
      client_us, in_prober_us, client_us + in_prober_us, client_us + in_prober_us - engine_us,
      (client_us + in_prober_us) / engine_us);
  std::printf(
      "target: engine, 64 in flight <= 5.00 us CPU per probe: %s (%s beyond the bare socket)\n",
      engine_us <= 5.0 ? "met" : "not met", own_us <= 5.0 ? "met" : "not met");
  return 0;
}
