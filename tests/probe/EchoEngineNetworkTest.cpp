// The system echo engine over a real path: client, router, server and a
// silent host, made for this run by the namespace script. Every scenario runs
// twice: as root over a raw socket, and as an ordinary user over a ping
// socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EngineNetworkKit.h"
#include "TestAddress.h"
#include "TestPath.h"
#include "probe/engine/EchoEngine.h"
#include "probe/engine/SocketEchoEngine.h"
#include "probe/library/EchoProbes.h"
#include "probe/library/IcmpApi.h"
#include "probe/library/IcmpSocketLibrary.h"
#include "probe/packet/EchoPayload.h"
#include "probe/packet/IcmpPacket.h"
#include "probe/packet/IcmpStatus.h"
#include "probe/socket/UniqueFd.h"

namespace quarnel {
namespace {

using namespace engine_test;
using std::chrono::milliseconds;
using test_path::SetPingGroupRange;
using test_path::Variable;

double CpuMilliseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// What a scenario needs started by root before it runs: a responder or a
// flood, and a pipe on which to cue it.
struct Helper {
  std::unique_ptr<Child> process;
  UniqueFd cue;

  // Tells a waiting helper the identifier and first sequence number to use.
  void Cue(std::uint16_t identifier, std::uint16_t sequence) const {
    const std::uint16_t numbers[2] = {identifier, sequence};
    [[maybe_unused]] auto n = ::write(cue.get(), numbers, sizeof numbers);
  }
};

// Turns an echo request, read from a raw socket with its IP header, into the
// reply to it (with another sequence number if asked to).
std::vector<std::byte> ReplyTo(std::span<const std::byte> datagram,
                               std::optional<std::uint16_t> sequence = std::nullopt) {
  const std::size_t header = (std::to_integer<std::size_t>(datagram[0]) & 0x0F) * 4;
  std::vector<std::byte> reply(datagram.begin() + static_cast<std::ptrdiff_t>(header),
                               datagram.end());
  reply[0] = std::byte{kIcmpEchoReply};
  reply[2] = reply[3] = std::byte{0};
  if (sequence) {
    reply[6] = static_cast<std::byte>(*sequence >> 8);
    reply[7] = static_cast<std::byte>(*sequence & 0xFF);
  }
  const std::uint16_t checksum = InternetChecksum(reply);
  reply[2] = static_cast<std::byte>(checksum >> 8);
  reply[3] = static_cast<std::byte>(checksum & 0xFF);
  return reply;
}

std::uint16_t SequenceOf(std::span<const std::byte> datagram) {
  const std::size_t header = (std::to_integer<std::size_t>(datagram[0]) & 0x0F) * 4;
  return static_cast<std::uint16_t>((std::to_integer<unsigned>(datagram[header + 6]) << 8) |
                                    std::to_integer<unsigned>(datagram[header + 7]));
}

// An echo responder of the test's own on the silent host, which the kernel
// there does not answer: it gathers `count` requests, then hands them with
// their source to `answer`, which sends what it likes through `reply`.
using Gathered = std::vector<std::vector<std::byte>>;
using Answer = std::function<void(const Gathered&,
                                  const std::function<void(const std::vector<std::byte>&)>& reply)>;

Helper StartResponder(std::size_t count, const Answer& answer) {
  ReadySignal ready;
  auto child = std::make_unique<Child>([&] {
    if (!EnterNamespace(Variable("QUARNEL_NS_SILENT"))) {
      return 1;
    }
    const UniqueFd raw(::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP));
    icmp_filter filter{};
    filter.data = ~(1u << kIcmpEchoRequest);
    if (!raw || ::setsockopt(raw.get(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter) != 0) {
      return 2;
    }
    ready.Tell();
    Gathered requests;
    sockaddr_in client{};
    std::vector<std::byte> buffer(70000);
    while (requests.size() < count) {
      pollfd watched{raw.get(), POLLIN, 0};
      if (::poll(&watched, 1, 20000) != 1) {
        return 3;
      }
      socklen_t length = sizeof client;
      const ssize_t got = ::recvfrom(raw.get(), buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&client), &length);
      if (got > 0) {
        requests.emplace_back(buffer.begin(), buffer.begin() + got);
      }
    }
    answer(requests, [&](const std::vector<std::byte>& message) {
      ::sendto(raw.get(), message.data(), message.size(), 0,
               reinterpret_cast<const sockaddr*>(&client), sizeof client);
    });
    return 0;
  });
  if (!ready.Await()) {
    return {};
  }
  return Helper{std::move(child), UniqueFd()};
}

// Root gets a raw socket; the user scenarios widen the range themselves.
class EchoEngineNetworkTest : public test_path::OnTestPathWithRawSockets {
 protected:
  using Scenario = std::function<std::string(SocketEchoEngine&, const Helper&)>;

  // Runs a scenario over a raw socket here, and over a ping socket as an
  // ordinary user; each says what went wrong. `prepare` starts, as root,
  // what the scenario needs on the path, anew for each run.
  void OnBothSocketKinds(
      const Scenario& scenario, const std::function<Helper()>& prepare = [] { return Helper{}; }) {
    {
      SCOPED_TRACE("root, raw socket");
      const Helper helper = prepare();
      SocketEchoEngine engine;
      ASSERT_EQ(engine.OpenSocket(AddressFamily::kIPv4), 0);
      ASSERT_FALSE(engine.UsesPingSocket(AddressFamily::kIPv4));
      EXPECT_EQ(scenario(engine, helper), "");
    }
    {
      SCOPED_TRACE("user 65534, ping socket");
      const Helper helper = prepare();
      SetPingGroupRange("0 2147483647");
      EXPECT_EQ(AsUnprivilegedUser([&] {
                  SocketEchoEngine engine;
                  if (engine.OpenSocket(AddressFamily::kIPv4) != 0 ||
                      !engine.UsesPingSocket(AddressFamily::kIPv4)) {
                    return std::string("no ping socket\n");
                  }
                  return scenario(engine, helper);
                }),
                "");
      SetPingGroupRange("1 0");
    }
  }

  const IpAddress server = Address(Variable("QUARNEL_SERVER"));
  const IpAddress router = Address(Variable("QUARNEL_ROUTER"));
  const IpAddress silent = Address(Variable("QUARNEL_SILENT"));
  const IpAddress unreachable = Address(Variable("QUARNEL_UNREACHABLE"));
  const std::size_t narrow_mtu = std::stoul("0" + Variable("QUARNEL_NARROW_MTU"));
};

EchoRequest Probe(const IpAddress& to, std::size_t size, bool dont_fragment = true) {
  EchoRequest request;
  request.destination = to;
  request.payload_size = size;
  request.dont_fragment = dont_fragment;
  request.timeout = milliseconds(3000);
  return request;
}

// The test network's nodes in one family, and what its headers take.
struct Family {
  const char* name;
  IpAddress server, router, silent, unreachable;
  std::size_t headers;              // IP and ICMP header bytes in front of the payload
  std::int32_t unreachable_status;  // what the router's unreachable route answers
  std::uint8_t unreachable_code;
};

std::vector<Family> BothFamilies() {
  return {
      {"IPv4", Address(Variable("QUARNEL_SERVER")), Address(Variable("QUARNEL_ROUTER")),
       Address(Variable("QUARNEL_SILENT")), Address(Variable("QUARNEL_UNREACHABLE")), 28,
       IP_DEST_HOST_UNREACHABLE, 1},
      {"IPv6", Address(Variable("QUARNEL_SERVER6")), Address(Variable("QUARNEL_ROUTER6")),
       Address(Variable("QUARNEL_SILENT6")), Address(Variable("QUARNEL_UNREACHABLE6")), 48,
       IP_DEST_NET_UNREACHABLE, 0},
  };
}

struct Expected {
  const char* what;
  EchoRequest request;
  EchoOutcomeKind kind;
  std::int32_t status;
  std::optional<IpAddress> from;
  std::uint32_t mtu = 0;
  bool sent = true;
  std::uint8_t icmp_code = 0;
};

// Sends every case at once and checks what each drew.
void SendAllAndCheck(SocketEchoEngine& engine, const std::vector<Expected>& cases,
                     Findings& findings) {
  std::map<ProbeId, const Expected*> sent;
  for (const Expected& c : cases) {
    sent[engine.Send(c.request)] = &c;
  }
  const std::vector<FinishedProbe> finished = RunToEnd(engine, std::chrono::seconds(5));
  findings.Check(finished.size() == cases.size(), "not every probe finished");
  for (const FinishedProbe& probe : finished) {
    const Expected& c = *sent.at(probe.id);
    const EchoOutcome& o = probe.outcome;
    const std::string what =
        c.request.destination.ToString() + " " + std::string(c.what) + ": " + Describe(o);
    findings.Check(o.kind == c.kind && o.status == c.status && o.from == c.from && o.sent == c.sent,
                   what);
    if (c.kind == EchoOutcomeKind::kTooBig) {
      findings.Check(o.next_hop_mtu == c.mtu && o.too_big_locally == !c.sent, what + " (mtu)");
    }
    if (c.kind == EchoOutcomeKind::kUnreachable) {
      findings.Check(o.icmp_code == c.icmp_code, what + " (code)");
    }
    if (c.kind == EchoOutcomeKind::kReply) {
      // One router on the way back, and the server echoes the TOS.
      findings.Check(o.reply_ttl == 63 && o.reply_data_size == c.request.payload_size &&
                         o.reply_tos == c.request.tos,
                     what + " (reply)");
    }
    findings.Check(
        o.sent ? o.round_trip > std::chrono::microseconds(0) && o.round_trip < milliseconds(1000)
               : o.round_trip.count() == 0,
        what + " (round trip)");
  }
}

TEST_F(EchoEngineNetworkTest, EveryKindOfAnswerOnThePathAtOnceOnOneSocketPerFamily) {
  OnBothSocketKinds([this](SocketEchoEngine& engine, const Helper&) {
    Findings findings;
    for (const Family& f : BothFamilies()) {
      EchoRequest short_lived = Probe(f.server, 56);
      short_lived.ttl = 1;
      EchoRequest with_tos = Probe(f.server, 56);
      with_tos.tos = 0x20;
      const std::uint32_t narrow = static_cast<std::uint32_t>(narrow_mtu);
      SendAllAndCheck(
          engine,
          {
              {"small reply", Probe(f.server, 56), EchoOutcomeKind::kReply, IP_SUCCESS, f.server},
              {"fitting reply", Probe(f.server, narrow_mtu - f.headers), EchoOutcomeKind::kReply,
               IP_SUCCESS, f.server},
              {"too big at the router", Probe(f.server, narrow_mtu - f.headers + 1),
               EchoOutcomeKind::kTooBig, IP_PACKET_TOO_BIG, f.router, narrow},
              {"too big here", Probe(f.server, 1500 - f.headers + 1), EchoOutcomeKind::kTooBig,
               IP_PACKET_TOO_BIG, std::nullopt, 1500, false},
              {"time exceeded", short_lived, EchoOutcomeKind::kTimeExceeded, IP_TTL_EXPIRED_TRANSIT,
               f.router},
              {"unreachable", Probe(f.unreachable, 56), EchoOutcomeKind::kUnreachable,
               f.unreachable_status, f.router, 0, true, f.unreachable_code},
              {"type of service", with_tos, EchoOutcomeKind::kReply, IP_SUCCESS, f.server},
          },
          findings);
      // Fragmented at the source: over IPv6 at the path MTU that the router's
      // report above taught the kernel, as no router fragments.
      SendAllAndCheck(engine,
                      {{"fragmented", Probe(f.server, 3000, false), EchoOutcomeKind::kReply,
                        IP_SUCCESS, f.server}},
                      findings);
      // The route now caches the router's MTU, but the interface takes 1500.
      const std::uint32_t interface_mtu = engine.Route(f.server).mtu;
      findings.Check(interface_mtu == 1500,
                     std::string(f.name) + " interface MTU " + std::to_string(interface_mtu));
      // A host behind a router is no address of this host's own.
      findings.Check(!engine.Route(f.server).local, std::string(f.name) + " route taken as local");
    }
    return findings.Text();
  });
}

// A caller that is busy elsewhere (a window repainting) reads late; the round
// trip still ends when the answer arrived, for replies and error reports alike.
TEST_F(EchoEngineNetworkTest, AnswersLeftUnreadForAWhileStillTimeTheirTrueRoundTrip) {
  OnBothSocketKinds([](SocketEchoEngine& engine, const Helper&) {
    Findings findings;
    for (const Family& f : BothFamilies()) {
      EchoRequest short_lived = Probe(f.server, 56);
      short_lived.ttl = 1;
      const std::vector<EchoRequest> probes = {Probe(f.server, 56), short_lived,
                                               Probe(f.unreachable, 56)};
      for (const EchoRequest& request : probes) {
        engine.Send(request);
      }
      std::this_thread::sleep_for(milliseconds(50));
      const std::vector<FinishedProbe> finished = engine.Collect();
      findings.Check(finished.size() == probes.size(), std::string(f.name) + ": " +
                                                           std::to_string(finished.size()) +
                                                           " of the answers were waiting");
      for (const FinishedProbe& probe : finished) {
        const EchoOutcome& o = probe.outcome;
        findings.Check(
            o.kind != EchoOutcomeKind::kTimeout && o.round_trip > o.round_trip.zero() &&
                o.round_trip < milliseconds(20),
            std::string(f.name) + " " + probe.request.destination.ToString() + ": " + Describe(o));
      }
      RunToEnd(engine, std::chrono::seconds(1));
    }
    return findings.Text();
  });
}

TEST_F(EchoEngineNetworkTest, SilentHostsTimeOutEachAtItsOwnDeadlineWithoutSpendingCpu) {
  OnBothSocketKinds([this](SocketEchoEngine& engine, const Helper&) {
    Findings findings;
    const double cpu_before = CpuMilliseconds();
    std::map<ProbeId, milliseconds> timeouts;
    for (const int ms : {400, 100, 300, 200}) {
      // Both families on their own sockets, one wait for all.
      EchoRequest request = Probe(ms % 200 == 0 ? silent : BothFamilies()[1].silent, 56);
      request.timeout = milliseconds(ms);
      timeouts[engine.Send(request)] = request.timeout;
    }
    const std::vector<FinishedProbe> finished = RunToEnd(engine, std::chrono::seconds(3));
    findings.Check(finished.size() == 4, "not every probe finished");
    milliseconds previous{0};
    for (const FinishedProbe& probe : finished) {
      const milliseconds timeout = timeouts.at(probe.id);
      findings.Check(probe.outcome.kind == EchoOutcomeKind::kTimeout &&
                         probe.outcome.status == IP_REQ_TIMED_OUT && probe.outcome.sent &&
                         probe.outcome.round_trip >= timeout &&
                         probe.outcome.round_trip < timeout + milliseconds(50),
                     Describe(probe.outcome));
      findings.Check(timeout > previous, "the earliest deadline did not end first");
      previous = timeout;
    }
    const double cpu = CpuMilliseconds() - cpu_before;
    findings.Check(cpu < 50, "spent " + std::to_string(cpu) + " ms of CPU");
    return findings.Text();
  });
}

TEST_F(EchoEngineNetworkTest, SixtyFourRepliesInReverseOrderEachFindTheirProbe) {
  constexpr std::size_t kCount = 64;
  const auto reverse = [] {
    return StartResponder(kCount, [](const Gathered& requests, const auto& reply) {
      for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
        reply(ReplyTo(*it));
      }
    });
  };
  OnBothSocketKinds(
      [this](SocketEchoEngine& engine, const Helper& responder) {
        if (!responder.process) {
          return std::string("no responder\n");
        }
        std::vector<ProbeId> order;
        std::map<ProbeId, std::size_t> sizes;
        for (std::size_t i = 0; i < kCount; ++i) {
          const std::size_t size = i * 13;  // some shorter than the payload tag
          const ProbeId id = engine.Send(Probe(silent, size));
          order.push_back(id);
          sizes[id] = size;
        }
        Findings findings;
        findings.Check(engine.Outstanding() == kCount, "not all in flight");
        std::vector<ProbeId> arrived;
        for (const FinishedProbe& probe : RunToEnd(engine, std::chrono::seconds(5))) {
          findings.Check(probe.outcome.kind == EchoOutcomeKind::kReply &&
                             probe.outcome.reply_data_size == sizes.at(probe.id) &&
                             probe.outcome.from == silent,
                         Describe(probe.outcome));
          arrived.push_back(probe.id);
        }
        std::reverse(order.begin(), order.end());
        findings.Check(arrived == order, "the replies did not come in reverse order");
        return findings.Text();
      },
      reverse);
}

TEST_F(EchoEngineNetworkTest, ALateReplyIsNeverTakenForALaterProbesEvenWithItsNumber) {
  const auto late_and_forged = [] {
    return StartResponder(2, [](const Gathered& requests, const auto& reply) {
      const auto& early = requests[0];
      const auto& later = requests[1];
      // The early probe's reply, first with the later one's sequence number,
      // as after the counter came round; then as it was.
      reply(ReplyTo(early, SequenceOf(later)));
      reply(ReplyTo(early));
      std::this_thread::sleep_for(milliseconds(100));
      reply(ReplyTo(later));
    });
  };
  OnBothSocketKinds(
      [this](SocketEchoEngine& engine, const Helper& responder) {
        if (!responder.process) {
          return std::string("no responder\n");
        }
        Findings findings;
        EchoRequest early = Probe(silent, 100);
        early.timeout = milliseconds(100);
        const EchoOutcome first = SendAndWait(engine, early);
        findings.Check(first.kind == EchoOutcomeKind::kTimeout, "early: " + Describe(first));
        const EchoOutcome later = SendAndWait(engine, Probe(silent, 200));
        findings.Check(later.kind == EchoOutcomeKind::kReply && later.reply_data_size == 200 &&
                           later.round_trip >= milliseconds(100),
                       "later: " + Describe(later));
        findings.Check(engine.Outstanding() == 0, "something left over");
        return findings.Text();
      },
      late_and_forged);
}

// Another program on the same host floods the path with echoes and draws
// errors that carry our identifier and the very sequence numbers our probes
// will use: only the payload tells them apart.
Helper StartFlood(const IpAddress& to, std::chrono::seconds length) {
  ReadySignal ready;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return {};
  }
  UniqueFd cue_read(fds[0]), cue_write(fds[1]);
  auto child = std::make_unique<Child>([&] {
    const UniqueFd raw(::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP));
    if (!raw) {
      return 1;
    }
    ready.Tell();
    std::uint16_t numbers[2];
    pollfd watched{cue_read.get(), POLLIN, 0};
    if (::poll(&watched, 1, 20000) != 1 ||
        ::read(cue_read.get(), numbers, sizeof numbers) != sizeof numbers) {
      return 2;
    }
    const auto [identifier, first_sequence] = numbers;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = to.V4NetworkOrder();
    const std::vector<std::byte> payload(100, std::byte{0x5A});
    const auto end = std::chrono::steady_clock::now() + length;
    for (unsigned n = 0; n < 400000 && std::chrono::steady_clock::now() < end; ++n) {
      const int ttl = n % 2 == 0 ? 64 : 1;  // replies, and time exceeded from the router
      ::setsockopt(raw.get(), IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
      std::vector<std::byte> request(kIcmpHeaderSize);
      WriteEchoRequestHeader(std::span<std::byte, kIcmpHeaderSize>(request.data(), kIcmpHeaderSize),
                             false, identifier,
                             static_cast<std::uint16_t>(first_sequence + n % 600));
      request.insert(request.end(), payload.begin(), payload.end());
      WriteChecksum(request, InternetChecksum(request));
      ::sendto(raw.get(), request.data(), request.size(), 0,
               reinterpret_cast<const sockaddr*>(&target), sizeof target);
      if (n % 16 == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    }
    return 0;
  });
  if (!ready.Await()) {
    return {};
  }
  return Helper{std::move(child), std::move(cue_write)};
}

TEST_F(EchoEngineNetworkTest, AFloodOfOthersEchoesAndErrorsNeitherMatchesNorHoldsOffDeadlines) {
  const IpAddress to = server;
  OnBothSocketKinds(
      [this](SocketEchoEngine& engine, const Helper& flood) {
        if (!flood.process) {
          return std::string("no flood\n");
        }
        Findings findings;
        // Our next sequence numbers come from this process's counter.
        flood.Cue(*engine.Identifier(AddressFamily::kIPv4),
                  static_cast<std::uint16_t>(NextEchoSequence() + 1));
        // Idle meanwhile, as a kept socket is between a window's probes: the
        // flood fills its buffer, where no reply of ours would find room.
        std::this_thread::sleep_for(milliseconds(200));
        for (int round = 0; round < 4; ++round) {
          std::map<ProbeId, std::size_t> sizes;
          std::map<ProbeId, milliseconds> timeouts;
          for (std::size_t i = 0; i < 64; ++i) {
            const std::size_t size = 120 + i;
            sizes[engine.Send(Probe(server, size))] = size;
          }
          for (const int ms : {50, 150}) {
            EchoRequest request = Probe(silent, 100);
            request.timeout = milliseconds(ms);
            timeouts[engine.Send(request)] = request.timeout;
          }
          for (const FinishedProbe& probe : RunToEnd(engine, std::chrono::seconds(5))) {
            if (sizes.contains(probe.id)) {
              findings.Check(probe.outcome.kind == EchoOutcomeKind::kReply &&
                                 probe.outcome.reply_data_size == sizes.at(probe.id),
                             "server: " + Describe(probe.outcome));
            } else {
              const milliseconds timeout = timeouts.at(probe.id);
              findings.Check(probe.outcome.kind == EchoOutcomeKind::kTimeout &&
                                 probe.outcome.round_trip < timeout + milliseconds(50),
                             "silent: " + Describe(probe.outcome));
            }
          }
          findings.Check(engine.Outstanding() == 0, "round left probes over");
        }
        return findings.Text();
      },
      [to] { return StartFlood(to, std::chrono::seconds(3)); });
}

TEST_F(EchoEngineNetworkTest, TheProbesOverTheEngineSayWhichRouterReportedWhatMtu) {
  OnBothSocketKinds([this](SocketEchoEngine&, const Helper&) {
    Findings findings;
    const std::string to = server.ToString();
    const std::string through = unreachable.ToString();
    const std::uint16_t narrow = static_cast<std::uint16_t>(narrow_mtu);
    struct Case {
      const char* what;
      ProbeOutcome outcome;
      std::int32_t status;
      std::optional<IpAddress> reporter;
      std::uint32_t mtu;
    };
    const Case cases[] = {
        {"reply", FragmentProbe(SystemIcmpLibrary(), to, 56), IP_SUCCESS, std::nullopt, 0},
        {"too big at the router", FragmentProbe(SystemIcmpLibrary(), to, narrow - 27),
         IP_PACKET_TOO_BIG, router, narrow},
        {"too big here", FragmentProbe(SystemIcmpLibrary(), to, 1473), IP_PACKET_TOO_BIG,
         std::nullopt, 0},
        {"unreachable", FragmentProbe(SystemIcmpLibrary(), through, 56), IP_DEST_HOST_UNREACHABLE,
         router, 0},
    };
    for (const Case& c : cases) {
      findings.Check(c.outcome.status == c.status && c.outcome.reporter == c.reporter &&
                         c.outcome.next_hop_mtu == c.mtu,
                     std::string(c.what) + ": status " + std::to_string(c.outcome.status) +
                         " mtu " + std::to_string(c.outcome.next_hop_mtu));
    }
    return findings.Text();
  });
}

}  // namespace
}  // namespace quarnel
