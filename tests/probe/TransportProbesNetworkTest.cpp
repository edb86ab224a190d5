// UDP and TCP probes of the system engine over the real path of
// tests/netns/with-path.sh, both families: what routers and destinations
// answer, as root and as an ordinary user, and forged answers that must
// change nothing until they quote what the probe really carried.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "EngineNetworkKit.h"
#include "TestPath.h"
#include "TransportForger.h"
#include "probe/engine/SocketEchoEngine.h"
#include "probe/packet/ProbeProtocol.h"
#include "rules/IcmpStatusCodes.h"

namespace quarnel {
namespace {

using namespace engine_test;
using std::chrono::milliseconds;
using test_path::Variable;

// A port on which the silent host listens, both families, while a test asks.
constexpr std::uint16_t kOpenPort = 8443;

struct Node {
  const char* family;
  IpAddress server, router, silent, unreachable;
  std::size_t headers;  // IP header and the first 8 transport bytes
};

std::vector<Node> BothFamilies() {
  const auto at = [](const char* name) { return *ParseIpAddress(Variable(name)); };
  return {{"IPv4", at("QUARNEL_SERVER"), at("QUARNEL_ROUTER"), at("QUARNEL_SILENT"),
           at("QUARNEL_UNREACHABLE"), 28},
          {"IPv6", at("QUARNEL_SERVER6"), at("QUARNEL_ROUTER6"), at("QUARNEL_SILENT6"),
           at("QUARNEL_UNREACHABLE6"), 48}};
}

EchoRequest Probe(ProbeProtocol protocol, const IpAddress& to, std::size_t size,
                  std::uint16_t port = 0) {
  EchoRequest request;
  request.protocol = protocol;
  request.port = port;
  request.destination = to;
  request.payload_size = size;
  request.dont_fragment = true;
  request.timeout = milliseconds(2000);
  return request;
}

struct Case {
  const char* what;
  EchoRequest request;
  EchoOutcomeKind kind;
  std::optional<IpAddress> from;
  ProbeAnswer answer = ProbeAnswer::kEchoReply;  // kReply only
  std::uint32_t mtu = 0;                         // kTooBig only
};

// Sends every case at once and says what each drew that it should not have.
std::string SendAll(const std::vector<Case>& cases) {
  SocketEchoEngine engine;
  Findings findings;
  std::map<ProbeId, const Case*> sent;
  for (const Case& c : cases) {
    sent[engine.Send(c.request)] = &c;
  }
  const std::vector<FinishedProbe> finished = RunToEnd(engine, std::chrono::seconds(6));
  findings.Check(finished.size() == cases.size(), "not every probe finished");
  for (const FinishedProbe& probe : finished) {
    const Case& c = *sent.at(probe.id);
    const EchoOutcome& o = probe.outcome;
    const std::string what = std::string(ProtocolName(c.request.protocol)) + " to " +
                             c.request.destination.ToString() + ", " + c.what + ": " + Describe(o) +
                             " answer " + std::to_string(int(o.answer));
    findings.Check(o.kind == c.kind && o.from == c.from, what);
    if (c.kind == EchoOutcomeKind::kReply) {
      findings.Check(o.answer == c.answer && o.status == IP_SUCCESS &&
                         o.round_trip > std::chrono::microseconds(0),
                     what + " (answer)");
    }
    if (c.kind == EchoOutcomeKind::kTooBig) {
      findings.Check(o.next_hop_mtu == c.mtu && o.too_big_locally == !c.from, what + " (mtu)");
    }
  }
  return findings.Text();
}

// The probes of one protocol that the path answers in every way it can.
// The router answers for its IPv4 unreachable route five times in a burst,
// then once a second, for all the tests together: `no_route` asks for it.
std::vector<Case> EveryAnswer(ProbeProtocol protocol, const Node& n, ProbeAnswer closed_port,
                              bool no_route) {
  const std::size_t narrow = std::stoul(Variable("QUARNEL_NARROW_MTU"));
  const auto mtu = static_cast<std::uint32_t>(narrow);
  EchoRequest short_lived = Probe(protocol, n.server, 56);
  short_lived.ttl = 1;
  std::vector<Case> cases{
      {"small, to a host that ignores echoes", Probe(protocol, n.silent, 56),
       EchoOutcomeKind::kReply, n.silent, closed_port},
      {"the largest that fits", Probe(protocol, n.server, narrow - n.headers),
       EchoOutcomeKind::kReply, n.server, closed_port},
      {"one byte too big at the router",
       Probe(protocol, n.server, narrow - n.headers + 1),
       EchoOutcomeKind::kTooBig,
       n.router,
       {},
       mtu},
      {"too big for this host's link",
       Probe(protocol, n.server, 1500 - n.headers + 1),
       EchoOutcomeKind::kTooBig,
       std::nullopt,
       {},
       1500},
      {"out of hops", short_lived, EchoOutcomeKind::kTimeExceeded, n.router},
  };
  if (no_route || n.server.IsV6()) {
    cases.push_back(
        {"no route", Probe(protocol, n.unreachable, 56), EchoOutcomeKind::kUnreachable, n.router});
  }
  return cases;
}

class TransportProbesNetworkTest : public test_path::OnTestPathWithRawSockets {};

TEST_F(TransportProbesNetworkTest, UdpProbesDrawEveryAnswerForRootAndForAnOrdinaryUser) {
  const auto scenario = [](bool no_route) {
    std::string findings;
    for (const Node& n : BothFamilies()) {
      findings +=
          SendAll(EveryAnswer(ProbeProtocol::kUdp, n, ProbeAnswer::kPortUnreachable, no_route));
      // Too short to carry the tag that an error must quote.
      findings += SendAll({{"too small", Probe(ProbeProtocol::kUdp, n.server, 15),
                            EchoOutcomeKind::kRefused, std::nullopt}});
    }
    return findings;
  };
  EXPECT_EQ(scenario(true), "");
  EXPECT_EQ(AsUnprivilegedUser([&] { return scenario(false); }), "");
}

// The silent host listening on kOpenPort, both families, while it lives.
class Listener {
 public:
  Listener() {
    ReadySignal ready;
    child_ = std::make_unique<Child>([&] {
      if (!EnterNamespace(Variable("QUARNEL_NS_SILENT"))) {
        return 1;
      }
      const UniqueFd v4(::socket(AF_INET, SOCK_STREAM, 0));
      const UniqueFd v6(::socket(AF_INET6, SOCK_STREAM, 0));
      const int on = 1;
      ::setsockopt(v6.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
      sockaddr_in a4{};
      a4.sin_family = AF_INET;
      a4.sin_port = htons(kOpenPort);
      sockaddr_in6 a6{};
      a6.sin6_family = AF_INET6;
      a6.sin6_port = htons(kOpenPort);
      if (::bind(v4.get(), reinterpret_cast<sockaddr*>(&a4), sizeof a4) != 0 ||
          ::bind(v6.get(), reinterpret_cast<sockaddr*>(&a6), sizeof a6) != 0 ||
          ::listen(v4.get(), 64) != 0 || ::listen(v6.get(), 64) != 0) {
        return 2;
      }
      ready.Tell();
      ::pause();
      return 0;
    });
    ready_ = ready.Await();
  }
  bool Ready() const { return ready_; }

 private:
  std::unique_ptr<Child> child_;
  bool ready_ = false;
};

TEST_F(TransportProbesNetworkTest, TcpSynsDrawEveryAnswerForRootAndNeedThePrivilege) {
  const Listener listener;
  ASSERT_TRUE(listener.Ready());
  for (const Node& n : BothFamilies()) {
    SCOPED_TRACE(n.family);
    // Closed ports answer with a reset, an open one with a SYN-ACK; both
    // acknowledge the data of a SYN as large as the path carries.
    EXPECT_EQ(SendAll(EveryAnswer(ProbeProtocol::kTcp, n, ProbeAnswer::kReset, false)), "");
    EXPECT_EQ(SendAll({{"open port", Probe(ProbeProtocol::kTcp, n.silent, 56, kOpenPort),
                        EchoOutcomeKind::kReply, n.silent, ProbeAnswer::kSynAck},
                       {"open port, the largest that fits",
                        Probe(ProbeProtocol::kTcp, n.silent, 1500 - n.headers, kOpenPort),
                        EchoOutcomeKind::kReply, n.silent, ProbeAnswer::kSynAck},
                       {"too small for a header", Probe(ProbeProtocol::kTcp, n.server, 11),
                        EchoOutcomeKind::kRefused, std::nullopt}}),
              "");
  }
  EXPECT_EQ(AsUnprivilegedUser([] {
              SocketEchoEngine engine;
              Findings findings;
              for (const Node& n : BothFamilies()) {
                findings.Check(engine.OpenTransport(n.server.family, ProbeProtocol::kTcp) == EPERM,
                               "a raw TCP socket without the privilege");
                const EchoOutcome o = SendAndWait(engine, Probe(ProbeProtocol::kTcp, n.server, 56));
                findings.Check(o.kind == EchoOutcomeKind::kRefused &&
                                   o.refusal == Refusal::kNoSocket && o.error_number == EPERM,
                               "TCP without the privilege: " + Describe(o));
              }
              return findings.Text();
            }),
            "");
}

// The forger in the router's namespace, for the silent host.
class Forger : public quarnel::testing::TransportForger {
 public:
  explicit Forger(const char* mode)
      : TransportForger(QUARNEL_FORGE_TRANSPORT, Variable("QUARNEL_NS_ROUTER"), "r0",
                        Variable("QUARNEL_SILENT"), Variable("QUARNEL_SILENT6"), mode) {}
};

// The silent host drops every UDP and TCP probe, so that only forgeries
// answer them, while it lives.
class SilentHostDropsProbes {
 public:
  SilentHostDropsProbes() : ns_(Variable("QUARNEL_NS_SILENT")) {
    ok_ = Nft("add table inet quarnel_drop") &&
          Nft("add chain inet quarnel_drop in { type filter hook input priority 0 ; }") &&
          Nft("add rule inet quarnel_drop in meta l4proto { udp, tcp } drop");
  }
  ~SilentHostDropsProbes() { Nft("delete table inet quarnel_drop"); }
  bool Ok() const { return ok_; }

 private:
  bool Nft(const std::string& command) const {
    return std::system(("ip netns exec " + ns_ + " nft '" + command + "'").c_str()) == 0;
  }
  std::string ns_;
  bool ok_ = false;
};

TEST_F(TransportProbesNetworkTest, BlindForgeriesEndNoProbeAndAnswersThatQuoteItDo) {
  const SilentHostDropsProbes drop;
  ASSERT_TRUE(drop.Ok());
  const auto probes = [](EchoOutcomeKind kind, bool tcp) {
    std::vector<Case> cases;
    for (const Node& n : BothFamilies()) {
      // Large enough to draw a forged "too big" too.
      cases.push_back({"udp", Probe(ProbeProtocol::kUdp, n.silent, 1200), kind,
                       kind == EchoOutcomeKind::kReply ? std::optional(n.silent) : std::nullopt,
                       ProbeAnswer::kPortUnreachable});
      if (tcp) {
        cases.push_back({"tcp", Probe(ProbeProtocol::kTcp, n.silent, 1200), kind,
                         kind == EchoOutcomeKind::kReply ? std::optional(n.silent) : std::nullopt,
                         ProbeAnswer::kSynAck});
      }
    }
    return cases;
  };
  {
    Forger forger("blind");
    ASSERT_TRUE(forger.Ready());
    EXPECT_EQ(SendAll(probes(EchoOutcomeKind::kTimeout, true)), "");
    EXPECT_EQ(AsUnprivilegedUser([&] { return SendAll(probes(EchoOutcomeKind::kTimeout, false)); }),
              "");
    // Every probe drew its forgeries: they reached the sockets and were
    // turned away.
    EXPECT_EQ(forger.Stop(), 6);
  }
  Forger forger("right");
  ASSERT_TRUE(forger.Ready());
  EXPECT_EQ(SendAll(probes(EchoOutcomeKind::kReply, true)), "");
  EXPECT_EQ(forger.Stop(), 4);
}

}  // namespace
}  // namespace quarnel
