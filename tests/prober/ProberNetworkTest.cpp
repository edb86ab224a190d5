// quarnel-prober under the real kernel, on the test network that
// tests/netns/with-path.sh makes: as root (the test build holds no
// capability) it must give up every privilege before it serves, and then
// carry every kind of outcome; as an ordinary user, through a copy given
// cap_net_raw here, it is what the engine choice picks and what measures.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "TestAddress.h"
#include "TestPath.h"
#include "path/PathDiagnosis.h"
#include "probe/choice/EngineChoice.h"
#include "probe/engine/SocketEchoEngine.h"
#include "probe/packet/EchoSizes.h"
#include "probe/socket/UniqueFd.h"
#include "probe/wire/ProberEchoEngine.h"
#include "rules/IcmpStatusCodes.h"

namespace quarnel {
namespace {

using std::chrono::milliseconds;
using test_path::SetPingGroupRange;
using test_path::Variable;

// The fields of /proc/PID/status that say what the process may do.
std::map<std::string, std::string> PrivilegeFields(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::map<std::string, std::string> fields;
  std::string line;
  while (std::getline(status, line)) {
    const std::size_t colon = line.find(':');
    const std::string name = line.substr(0, colon);
    if (name.starts_with("Cap") || name == "NoNewPrivs" || name == "Seccomp") {
      fields[name] = line.substr(line.find_first_not_of(" \t", colon + 1));
    }
  }
  return fields;
}

EchoRequest Echo(const std::string& to, std::size_t payload,
                 milliseconds timeout = milliseconds(2000)) {
  EchoRequest request;
  request.destination = Address(to);
  request.payload_size = payload;
  request.timeout = timeout;
  return request;
}

class ProberOnTestPath : public test_path::OnTestPathWithRawSockets {};

TEST_F(ProberOnTestPath, GivesUpEveryPrivilegeBeforeItServes) {
  ProberEchoEngine engine(QUARNEL_TEST_PROBER);
  ASSERT_TRUE(engine.Running()) << "errno " << engine.StartError();
  EXPECT_EQ(engine.Hello().ipv4_error, 0u);
  EXPECT_EQ(engine.Hello().ipv6_error, 0u);
  const std::map<std::string, std::string> fields = PrivilegeFields(engine.ProberPid());
  for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) {
    EXPECT_EQ(fields.at(set), "0000000000000000") << set;
  }
  // Run as root it may drop its bounding set too.
  EXPECT_EQ(fields.at("CapBnd"), "0000000000000000");
  EXPECT_EQ(fields.at("NoNewPrivs"), "1");
  EXPECT_EQ(fields.at("Seccomp"), "2") << "serving under its system call filter";
  // And it still sends, over the sockets it opened before.
  EXPECT_EQ(SendAndWait(engine, Echo(Variable("QUARNEL_SERVER"), 56)).kind,
            EchoOutcomeKind::kReply);
}

// The prober's raw IPv4 echo socket, taken from it (root may): nothing when
// it has none.
UniqueFd ProbersEchoSocket(pid_t prober) {
  const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, prober, 0)));
  for (int fd = 3; process && fd < 16; ++fd) {
    UniqueFd taken(static_cast<int>(::syscall(SYS_pidfd_getfd, process.get(), fd, 0)));
    int domain = 0, type = 0, protocol = 0;
    socklen_t length = sizeof(int);
    if (taken && ::getsockopt(taken.get(), SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 &&
        ::getsockopt(taken.get(), SOL_SOCKET, SO_TYPE, &type, &length) == 0 &&
        ::getsockopt(taken.get(), SOL_SOCKET, SO_PROTOCOL, &protocol, &length) == 0 &&
        domain == AF_INET && type == SOCK_RAW && protocol == IPPROTO_ICMP) {
      return taken;
    }
  }
  return UniqueFd();
}

// Another program's ICMP reaches the prober until the first of it arrives:
// then the prober puts its kernel filter on, under its system call filter,
// and goes on serving.
TEST_F(ProberOnTestPath, PutsItsKernelFilterOnWhenAnotherProgramsIcmpArrives) {
  ProberEchoEngine engine(QUARNEL_TEST_PROBER);
  ASSERT_TRUE(engine.Running()) << "errno " << engine.StartError();
  const UniqueFd socket = ProbersEchoSocket(engine.ProberPid());
  ASSERT_TRUE(socket) << "no raw IPv4 echo socket in the prober";
  const auto filter_length = [&socket] {
    socklen_t length = 0;
    return ::getsockopt(socket.get(), SOL_SOCKET, SO_GET_FILTER, nullptr, &length) == 0
               ? static_cast<int>(length)
               : -1;
  };
  EXPECT_EQ(filter_length(), 0) << "a quiet host's prober pays for no filter";

  // Echo replies of two identifiers, so that one at least is not the prober's.
  const UniqueFd sender(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
  ASSERT_TRUE(sender);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (const std::uint16_t identifier : {0x1111, 0x2222}) {
    const std::uint32_t sum = identifier + 1u;
    const auto checksum = static_cast<std::uint16_t>(~((sum & 0xFFFF) + (sum >> 16)));
    const std::uint8_t reply[8] = {0,
                                   0,
                                   static_cast<std::uint8_t>(checksum >> 8),
                                   static_cast<std::uint8_t>(checksum),
                                   static_cast<std::uint8_t>(identifier >> 8),
                                   static_cast<std::uint8_t>(identifier),
                                   0,
                                   1};
    ASSERT_EQ(
        ::sendto(sender.get(), reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(sizeof reply));
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (filter_length() == 0 && std::chrono::steady_clock::now() < give_up) {
    ::usleep(1000);
  }
  EXPECT_GT(filter_length(), 0);
  EXPECT_EQ(PrivilegeFields(engine.ProberPid()).at("Seccomp"), "2");
  EXPECT_EQ(SendAndWait(engine, Echo(Variable("QUARNEL_SERVER"), 56)).kind,
            EchoOutcomeKind::kReply);
}

// TCP SYNs go out over the raw TCP sockets it opened before it gave up its
// privileges, and their answers come back as the engine's own, under its
// system call filter, both families.
TEST_F(ProberOnTestPath, SendsTcpSynsOverTheSocketsItOpenedBefore) {
  ProberEchoEngine engine(QUARNEL_TEST_PROBER);
  ASSERT_TRUE(engine.Running()) << "errno " << engine.StartError();
  EXPECT_EQ(engine.Hello().tcp4_error, 0u);
  EXPECT_EQ(engine.Hello().tcp6_error, 0u);
  const std::size_t narrow = std::stoul(Variable("QUARNEL_NARROW_MTU"));
  for (const auto& [suffix, headers] : {std::pair{"", 28u}, std::pair{"6", 48u}}) {
    const auto syn = [&](const char* to, std::size_t size, std::uint8_t ttl = 64) {
      EchoRequest request = Echo(Variable((std::string(to) + suffix).c_str()), size);
      request.protocol = ProbeProtocol::kTcp;
      request.dont_fragment = true;
      request.ttl = ttl;
      return SendAndWait(engine, request);
    };
    // The silent host's closed port resets, the server's too, at the largest size that fits.
    const EchoOutcome reset = syn("QUARNEL_SILENT", 56);
    EXPECT_EQ(reset.kind, EchoOutcomeKind::kReply) << suffix;
    EXPECT_EQ(reset.answer, ProbeAnswer::kReset) << suffix;
    EXPECT_EQ(syn("QUARNEL_SERVER", narrow - headers).answer, ProbeAnswer::kReset) << suffix;
    const EchoOutcome too_big = syn("QUARNEL_SERVER", narrow - headers + 1);
    EXPECT_EQ(too_big.kind, EchoOutcomeKind::kTooBig) << suffix;
    EXPECT_EQ(too_big.next_hop_mtu, narrow) << suffix;
    EXPECT_EQ(syn("QUARNEL_SERVER", 56, 1).kind, EchoOutcomeKind::kTimeExceeded) << suffix;
  }
  EXPECT_TRUE(engine.Running());
}

TEST_F(ProberOnTestPath, CarriesEveryKindOfOutcomeWithTheKernelsTimes) {
  ProberEchoEngine engine(QUARNEL_TEST_PROBER);
  ASSERT_TRUE(engine.Running());
  const std::string narrow = Variable("QUARNEL_NARROW_MTU");

  std::vector<std::byte> payload(64, std::byte{0x5A});
  std::vector<std::byte> echoed(64);
  EchoRequest reply = Echo(Variable("QUARNEL_SERVER"), payload.size());
  reply.payload_data = payload;
  reply.reply_data = echoed;
  const EchoOutcome answered = SendAndWait(engine, reply);
  EXPECT_EQ(answered.kind, EchoOutcomeKind::kReply);
  EXPECT_EQ(answered.from, reply.destination);
  EXPECT_EQ(answered.reply_data_size, 64u);
  EXPECT_EQ(answered.reply_ttl, 63);  // one router on the way back
  EXPECT_GT(answered.round_trip.count(), 0);
  EXPECT_LT(answered.round_trip, milliseconds(100));
  // The cookie stands in the first bytes; the caller's bytes follow.
  EXPECT_EQ(echoed.back(), std::byte{0x5A});

  EchoRequest big = Echo(Variable("QUARNEL_SERVER"), 1472);
  big.dont_fragment = true;
  const EchoOutcome too_big = SendAndWait(engine, big);
  EXPECT_EQ(too_big.kind, EchoOutcomeKind::kTooBig);
  EXPECT_EQ(too_big.next_hop_mtu, static_cast<std::uint32_t>(std::stoul(narrow)));
  EXPECT_EQ(too_big.from, Address(Variable("QUARNEL_ROUTER")));

  EchoRequest near = Echo(Variable("QUARNEL_SERVER6"), 56);
  near.ttl = 1;
  const EchoOutcome expired = SendAndWait(engine, near);
  EXPECT_EQ(expired.kind, EchoOutcomeKind::kTimeExceeded);
  EXPECT_EQ(expired.from, Address(Variable("QUARNEL_ROUTER6")));

  EXPECT_EQ(SendAndWait(engine, Echo(Variable("QUARNEL_UNREACHABLE"), 56)).kind,
            EchoOutcomeKind::kUnreachable);
  const EchoOutcome silent =
      SendAndWait(engine, Echo(Variable("QUARNEL_SILENT"), 56, milliseconds(300)));
  EXPECT_EQ(silent.kind, EchoOutcomeKind::kTimeout);
  EXPECT_EQ(silent.status, IP_REQ_TIMED_OUT);

  // What the prober refuses ends the probe here as a refusal.
  const EchoOutcome broadcast = SendAndWait(engine, Echo("255.255.255.255", 56));
  EXPECT_EQ(broadcast.kind, EchoOutcomeKind::kRefused);
  EXPECT_EQ(broadcast.refusal, Refusal::kBadDestination);
  const EchoOutcome huge =
      SendAndWait(engine, Echo(Variable("QUARNEL_SERVER"), kMaxEchoPayload + 1));
  EXPECT_EQ(huge.refusal, Refusal::kBadSize);
  EXPECT_FALSE(huge.sent);
  EXPECT_EQ(engine.Outstanding(), 0u);
}

TEST_F(ProberOnTestPath, TheDiagnosisThroughItFindsWhatItFindsInProcess) {
  for (const char* server : {"QUARNEL_SERVER", "QUARNEL_SERVER6"}) {
    path::DiagnosisRequest request;
    request.host = Variable(server);
    request.address = Address(request.host);
    ProberEchoEngine prober(QUARNEL_TEST_PROBER);
    SocketEchoEngine in_process;
    const path::PathReport through = path::RunDiagnosis(prober, request);
    const path::PathReport direct = path::RunDiagnosis(in_process, request);
    EXPECT_EQ(through.verdict.kind, path::VerdictKind::kPathMtu) << server;
    EXPECT_EQ(through.verdict.mtu,
              static_cast<std::uint32_t>(std::stoul(Variable("QUARNEL_NARROW_MTU"))));
    EXPECT_EQ(through.verdict.mtu, direct.verdict.mtu);
    EXPECT_EQ(through.verdict.narrowing.has_value(), direct.verdict.narrowing.has_value());
  }
}

TEST_F(ProberOnTestPath, EndsWhenItsClientGoes) {
  pid_t prober_pid = -1;
  {
    ProberEchoEngine engine(QUARNEL_TEST_PROBER);
    ASSERT_TRUE(engine.Running());
    prober_pid = engine.ProberPid();
    engine.Send(Echo(Variable("QUARNEL_SILENT"), 56, milliseconds(60000)));
  }
  // Reaped by the engine as it went: no such process is left.
  EXPECT_NE(::kill(prober_pid, 0), 0);
}

// Started ahead of its use, as the command line does during the lookup: ready
// once its hello is awaited, and asking again neither waits nor stops it.
TEST_F(ProberOnTestPath, StartedAheadItServesOnceItsHelloIsAwaited) {
  ProberEchoEngine engine(QUARNEL_TEST_PROBER, ProberEchoEngine::StartMode::kSpawnOnly);
  ASSERT_TRUE(engine.AwaitHello()) << "errno " << engine.StartError();
  const auto again = std::chrono::steady_clock::now();
  EXPECT_TRUE(engine.AwaitHello());
  EXPECT_LT(std::chrono::steady_clock::now() - again, milliseconds(500));
  EXPECT_EQ(engine.Hello().ipv4_error, 0u);
  EXPECT_EQ(SendAndWait(engine, Echo(Variable("QUARNEL_SERVER"), 56)).kind,
            EchoOutcomeKind::kReply);
}

// How a process that is exiting lets its prober go: nothing waits for it but
// this test, and it must end at once, not at its probe's deadline.
TEST_F(ProberOnTestPath, EndsByItselfWhenItsClientLeavesWithoutWaiting) {
  ProberEchoEngine engine(QUARNEL_TEST_PROBER);
  ASSERT_TRUE(engine.Running());
  const pid_t prober_pid = engine.ProberPid();
  engine.Send(Echo(Variable("QUARNEL_SILENT"), 56, milliseconds(60000)));
  engine.LeaveAtExit();
  EXPECT_FALSE(engine.Running());
  const UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, prober_pid, 0)));
  ASSERT_TRUE(exited);
  pollfd watched{exited.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&watched, 1, 2000), 1) << "the prober outlived its client";
  int status = 0;
  ASSERT_EQ(::waitpid(prober_pid, &status, 0), prober_pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(ProberOnTestPath, InAForkedChildNoProbeIsOutstandingAndNoDescriptorWatched) {
  ProberEchoEngine prober(QUARNEL_TEST_PROBER);
  SocketEchoEngine sockets;
  for (EchoEngine* engine :
       {static_cast<EchoEngine*>(&prober), static_cast<EchoEngine*>(&sockets)}) {
    const ProbeId id = engine->Send(Echo(Variable("QUARNEL_SILENT"), 56, milliseconds(60000)));
    ASSERT_EQ(engine->Outstanding(), 1u);
    ASSERT_FALSE(engine->Descriptors().empty());
    const pid_t child = ::fork();
    if (child == 0) {
      const bool clean = engine->Outstanding() == 0 && engine->Descriptors().empty() &&
                         !engine->NextDeadline() && engine->Collect().empty() && !engine->Await(id);
      // And it can probe on its own.
      const bool probes = SendAndWait(*engine, Echo(Variable("QUARNEL_SERVER"), 56)).kind ==
                          EchoOutcomeKind::kReply;
      ::_exit(clean ? (probes ? 0 : 2) : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: the child saw its parent's probe, 2: it could not probe";
    // The parent's probe is untouched.
    EXPECT_EQ(engine->Outstanding(), 1u);
    engine->Cancel(id);
  }
}

// As user 65534 with ping sockets closed to every group, and the prober's
// copy given cap_net_raw as the package gives it.
class ProberForAnOrdinaryUser : public ProberOnTestPath {
 protected:
  void SetUp() override {
    ProberOnTestPath::SetUp();
    if (IsSkipped()) {
      return;
    }
    char folder[] = "/tmp/quarnel-prober-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    folder_ = folder;
    ::chmod(folder, 0755);
    copy_ = folder_ + "/quarnel-prober";
    std::filesystem::copy_file(QUARNEL_TEST_PROBER, copy_);
    ::chmod(copy_.c_str(), 0755);
    const std::string setcap = "setcap cap_net_raw+ep " + copy_;
    if (std::system(setcap.c_str()) != 0) {
      GTEST_SKIP() << "setcap (libcap2-bin) failed: no file capabilities here";
    }
  }
  void TearDown() override {
    if (!folder_.empty()) {
      std::filesystem::remove_all(folder_);
    }
  }

  // Runs `body` as user and group 65534 in a child; its exit code.
  static int AsUser(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
          ::setresuid(65534, 65534, 65534) != 0) {
        ::_exit(100);
      }
      ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string folder_;
  std::string copy_;
};

TEST_F(ProberForAnOrdinaryUser, IsChosenAndMeasuresWithNoCapabilityLeft) {
  const std::string copy = copy_;
  EXPECT_EQ(AsUser([&] {
              EngineChoice choice = ChooseEchoEngine(copy);
              if (choice.kind != EngineKind::kProber) {
                return 1;
              }
              auto& prober = static_cast<ProberEchoEngine&>(*choice.engine);
              const auto fields = PrivilegeFields(prober.ProberPid());
              if (fields.at("CapEff") != "0000000000000000" ||
                  fields.at("CapPrm") != "0000000000000000") {
                return 2;
              }
              EchoRequest big = Echo(Variable("QUARNEL_SERVER"), 1472);
              big.dont_fragment = true;
              if (SendAndWait(prober, big).next_hop_mtu != 1400 ||
                  SendAndWait(prober, Echo(Variable("QUARNEL_SERVER6"), 56)).kind !=
                      EchoOutcomeKind::kReply) {
                return 3;
              }
              path::DiagnosisRequest request;
              request.host = Variable("QUARNEL_SERVER");
              request.address = Address(request.host);
              return path::RunDiagnosis(prober, request).verdict.mtu == 1400 ? 0 : 4;
            }),
            0)
      << "1: not chosen, 2: privileged, 3: echoes, 4: diagnosis";
}

TEST_F(ProberForAnOrdinaryUser, WithoutTheCapabilityNothingWorksAndTheChoiceSaysSo) {
  const std::string plain = folder_ + "/plain-prober";
  std::filesystem::copy_file(QUARNEL_TEST_PROBER, plain);
  ::chmod(plain.c_str(), 0755);
  EXPECT_EQ(AsUser([&] {
              EngineChoice missing = ChooseEchoEngine(folder_ + "/no-such-prober");
              EngineChoice powerless = ChooseEchoEngine(plain);
              if (missing.kind != EngineKind::kNone || powerless.kind != EngineKind::kNone) {
                return 1;
              }
              // What the front ends turn into advice.
              return missing.engine->OpenSocket(AddressFamily::kIPv4) == EPERM ? 0 : 2;
            }),
            0);
  // With ping sockets open to every group, they come first.
  SetPingGroupRange("0 2147483647");
  const std::string copy = copy_;
  EXPECT_EQ(AsUser([&] { return ChooseEchoEngine(copy).kind == EngineKind::kPingSockets ? 0 : 1; }),
            0);
  SetPingGroupRange("1 0");
  EXPECT_EQ(ChooseEchoEngine(copy).kind, EngineKind::kRawSockets);  // root
}

}  // namespace
}  // namespace quarnel
