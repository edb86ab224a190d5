// The probes over a real network path: client, router, server, made for this
// run by the namespace script, whose addresses the environment names.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "TestPath.h"
#include "probe/address/ip_misc.h"
#include "probe/library/EchoProbes.h"
#include "probe/library/IcmpApi.h"
#include "probe/library/IcmpSocketLibrary.h"

namespace quarnel {
namespace {

using Clock = std::chrono::steady_clock;

using test_path::SetPingGroupRange;
using test_path::Variable;

// Sends probes from the client's namespace to a server that replies, an address without a route
// and a host that stays silent, and compares what the library says with outside measures: the
// kernel's echo counter, the wall clock and the CPU time spent. Fragment probes leave their reply
// in the global ReplyBuffer and their status in the last error, so both are read before the next
// probe. The closing tests repeat the work in forked children without privileges, which can report
// back only through an exit code.
class IcmpNetworkTest : public test_path::OnTestPathWithRawSockets {
 protected:
  // The buffer is global and outlives the fixture; dropping it keeps one test's reply from being
  // seen by the next.
  void TearDown() override { ReplyBuffer.reset(); }

  const std::string server = Variable("QUARNEL_SERVER");
  const std::string unreachable = Variable("QUARNEL_UNREACHABLE");
  const std::string silent = Variable("QUARNEL_SILENT");
  const int narrow_mtu = std::atoi(Variable("QUARNEL_NARROW_MTU").c_str());
};

// The client's count of echo requests sent, from its own namespace.
long OutEchos() {
  // The file holds pairs of lines, the first with the column names and the second with the values,
  // both opening with the same protocol word.
  std::ifstream snmp("/proc/net/snmp");
  std::string names, values;
  while (std::getline(snmp, names) && std::getline(snmp, values)) {
    // The colon matters: without it the prefix would also match the "IcmpMsg:" pair, which has
    // other columns.
    if (names.rfind("Icmp:", 0) != 0) {
      continue;
    }
    // Both lines are walked word by word in step, so the value read last belongs to the name read
    // last.
    std::istringstream name_words(names), value_words(values);
    std::string name, value;
    while (name_words >> name && value_words >> value) {
      if (name == "OutEchos") {
        return std::stol(value);
      }
    }
  }
  // No such column was found. A real count is never negative, so callers can tell the two apart.
  return -1;
}

TEST_F(IcmpNetworkTest, FittingDontFragmentEchoesReplyWithARoundTripTime) {
  // 28 is the IPv4 header of 20 bytes plus the ICMP header of 8, so the last size fills the narrow
  // link exactly.
  for (const int size : {0, 64, narrow_mtu - 28}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(SendFragmentProbe(SystemIcmpLibrary(), server, static_cast<std::uint16_t>(size)), 1);
    EXPECT_EQ(GetLastError(), IP_SUCCESS);
    ASSERT_NE(ReplyBuffer, nullptr);
    const ICMP_ECHO_REPLY reply = ReplyBuffer->Reply();
    EXPECT_EQ(reply.Address, inet_addr(server.c_str()));
    EXPECT_LT(reply.RoundTripTime, 1000u);
    EXPECT_EQ(reply.DataSize, size);
    EXPECT_EQ(reply.Options.Ttl, 63);  // one router on the way back
    std::cout << "round trip of " << size << " bytes: " << reply.RoundTripTime << " ms\n";
  }
}

TEST_F(IcmpNetworkTest, OversizedDontFragmentEchoesAreTooBigEitherAtTheRouterOrHere) {
  // narrow_mtu - 27 passes the client's link but not the router's next one;
  // 1473 does not fit the client's own 1500-byte link, which the kernel says
  // itself.
  for (const int size : {narrow_mtu - 27, narrow_mtu, 1473, 3201}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(SendFragmentProbe(SystemIcmpLibrary(), server, static_cast<std::uint16_t>(size)), 0);
    EXPECT_EQ(GetLastError(), IP_PACKET_TOO_BIG);
    std::int32_t elapsed = -1;
    EXPECT_EQ(SendTimedProbe(SystemIcmpLibrary(), server, size, false, elapsed), IP_PACKET_TOO_BIG);
    // Far below the five-second timeout, so it was the refusal that ended the wait.
    EXPECT_LT(elapsed, 1000);
  }
}

TEST_F(IcmpNetworkTest, WithoutDontFragmentTheSameSizesAreFragmentedAndReply) {
  // The first size fits the client's link and is too large only for the narrow one. 3201 bytes and
  // the ICMP header make 3209, more than two fragments of 1480 hold, so the client itself must
  // split it.
  for (const int size : {narrow_mtu, 3201, 20000, static_cast<int>(kMaxEchoPayload)}) {
    SCOPED_TRACE(size);
    // Starts negative, so the check for at least 0 shows that the probe stored a time.
    std::int32_t elapsed = -1;
    EXPECT_EQ(SendTimedProbe(SystemIcmpLibrary(), server, size, true, elapsed), IP_SUCCESS);
    EXPECT_GE(elapsed, 0);
    EXPECT_LT(elapsed, 1000);
    std::cout << "fragmented round trip of " << size << " bytes: " << elapsed << " ms\n";
  }
}

TEST_F(IcmpNetworkTest, AnAddressBehindAnUnreachableRouteIsUnreachable) {
  std::int32_t elapsed = -1;
  EXPECT_EQ(SendTimedProbe(SystemIcmpLibrary(), unreachable, 56, true, elapsed),
            IP_DEST_HOST_UNREACHABLE);
  EXPECT_LT(elapsed, 1000);
  // 0 means that the probe had a handle but got no reply, with the reason in the last error;
  // without a handle the result is -1.
  EXPECT_EQ(SendFragmentProbe(SystemIcmpLibrary(), unreachable, 56), 0);
  EXPECT_EQ(GetLastError(), IP_DEST_HOST_UNREACHABLE);
}

// Sends through whichever socket this process gets, with options that show
// on the wire: 0 when they do, else the number of the check that failed.
int OptionsReachTheWire(const std::string& server) {
  // Goes to the handle directly to set the options itself. Failures are returned as numbers
  // instead of expectations because this also runs in a forked child, whose recorded test failures
  // would be lost with it.
  IcmpSocketLibrary library;
  const std::unique_ptr<IcmpFile> file = library.CreateFile();
  if (!file) {
    return 1;
  }
  std::vector<std::byte> reply(sizeof(ICMP_ECHO_REPLY) + 56);
  const std::vector<std::byte> payload(56);
  const std::uint32_t to = inet_addr(server.c_str());

  // The server echoes the type of service back.
  IP_OPTION_INFORMATION options{};
  options.Ttl = 64;
  options.Tos = 0x20;
  if (file->SendEcho(to, payload, options, reply, 5000) != 1) {
    return 2;
  }
  ICMP_ECHO_REPLY record;
  std::memcpy(&record, reply.data(), sizeof record);
  if (record.Options.Tos != 0x20) {
    return 3;
  }
  // One hop is not enough to reach it.
  options.Ttl = 1;
  options.Tos = 0;
  // The last error is looked at only once the send has returned 0, since it is the expiry status,
  // not just any failure, that shows the limit was applied.
  if (file->SendEcho(to, payload, options, reply, 5000) != 0 ||
      GetLastError() != IP_TTL_EXPIRED_TRANSIT) {
    return 4;
  }
  return 0;
}

TEST_F(IcmpNetworkTest, TheOptionsRecordReachesTheWire) {
  EXPECT_EQ(OptionsReachTheWire(server), 0)
      << "1 no handle, 2 no reply, 3 type of service lost, 4 time to live not applied";
}

double CpuMilliseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // User and system time are added for the whole process, all threads included; 1 s and 250000 us
  // give 1250.0. Only differences between two calls are of use.
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

TEST_F(IcmpNetworkTest, ASilentHostTimesOutAfterFiveSecondsWithoutSpendingCpu) {
  const double cpu_before = CpuMilliseconds();
  const Clock::time_point start = Clock::now();
  std::int32_t elapsed = -1;
  EXPECT_EQ(SendTimedProbe(SystemIcmpLibrary(), silent, 56, true, elapsed), IP_REQ_TIMED_OUT);
  const auto wall =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  const double cpu = CpuMilliseconds() - cpu_before;
  EXPECT_GE(wall, 4900);
  EXPECT_LE(wall, 6000);
  EXPECT_GE(elapsed, 4900);
  EXPECT_LE(elapsed, 6000);
  // A wait that polled without sleeping would burn close to 5000 ms here.
  EXPECT_LT(cpu, 100.0);
  std::cout << "timeout after " << wall << " ms wall, " << cpu << " ms CPU\n";
}

// SIGALRM needs a real handler: ignored, it would not interrupt poll, and by default it would end
// the process.
void NoOp(int) {}

TEST_F(IcmpNetworkTest, ASignalDuringTheWaitDoesNotEndTheEcho) {
  // Installed as the command line installs its stop request: without
  // SA_RESTART, so that poll returns EINTR.
  struct sigaction action {};
  action.sa_handler = NoOp;
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  itimerval timer{};
  // The first signal comes after 0.3 s and then one every 0.3 s, about 16 within the five seconds.
  // The lower bound below catches a wait that a signal ends early, the upper one a wait that
  // starts over with its full timeout after each signal.
  timer.it_value.tv_usec = 300000;
  timer.it_interval.tv_usec = 300000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

  const Clock::time_point start = Clock::now();
  std::int32_t elapsed = -1;
  const std::int32_t status = SendTimedProbe(SystemIcmpLibrary(), silent, 56, true, elapsed);
  const auto wall =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  const itimerval stop{};
  // The timer is stopped before the old handler returns; a late SIGALRM under the default action
  // would kill the test run.
  setitimer(ITIMER_REAL, &stop, nullptr);
  sigaction(SIGALRM, &previous, nullptr);

  EXPECT_EQ(status, IP_REQ_TIMED_OUT);
  EXPECT_GE(wall, 4900);
  EXPECT_LE(wall, 6000);
}

TEST_F(IcmpNetworkTest, BroadcastMulticastAndUnresolvedDestinationsAreRefusedUnsent) {
  for (const char* host :
       {"198.18.1.255", "255.255.255.255", "224.0.0.1", "0.0.0.0", "", "name.invalid"}) {
    SCOPED_TRACE(host);
    const long sent_before = OutEchos();
    ASSERT_GE(sent_before, 0);
    std::int32_t elapsed = -1;
    EXPECT_EQ(SendTimedProbe(SystemIcmpLibrary(), host, 56, true, elapsed), IP_BAD_DESTINATION);
    EXPECT_EQ(SendFragmentProbe(SystemIcmpLibrary(), host, 56), 0);
    EXPECT_EQ(GetLastError(), IP_BAD_DESTINATION);
    // The counter covers the whole namespace, so this holds only while nothing else there sends
    // echoes.
    EXPECT_EQ(OutEchos(), sent_before);
  }
  // The counter does count what this library sends.
  const long sent_before = OutEchos();
  EXPECT_EQ(SendFragmentProbe(SystemIcmpLibrary(), server, 56), 1);
  EXPECT_EQ(OutEchos(), sent_before + 1);
}

// What the probe says of its echo agrees with the kernel's count of echoes
// that went out, whatever the status.
TEST_F(IcmpNetworkTest, TheProbeSaysWhetherItsEchoReachedTheWire) {
  struct Case {
    std::string host;
    // Wide and signed so that 70000, more than the 65507 bytes an IPv4 echo can carry, and -1
    // reach the probe unchanged.
    std::int64_t size;
    bool allow_fragment;
    std::int32_t status;
    bool sent;
  };
  // The two cases with narrow_mtu and 1473 end in the same status and differ only in whether the
  // echo went out, so the status alone cannot stand in for the sent flag.
  const Case cases[] = {
      {server, 56, true, IP_SUCCESS, true},
      {unreachable, 56, true, IP_DEST_HOST_UNREACHABLE, true},
      {server, narrow_mtu, false, IP_PACKET_TOO_BIG, true},  // refused by the router
      {server, 1473, false, IP_PACKET_TOO_BIG, false},       // refused by our own link
      {server, 70000, true, IP_PACKET_TOO_BIG, false},
      {server, -1, true, IP_BAD_REQ, false},
      {"198.18.1.255", 56, true, IP_BAD_DESTINATION, false},
      {"name.invalid", 56, true, IP_BAD_DESTINATION, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + " " + std::to_string(c.size));
    const long before = OutEchos();
    std::int32_t elapsed = -1;
    const ProbeOutcome probe =
        TimedProbe(SystemIcmpLibrary(), c.host, c.size, c.allow_fragment, elapsed);
    EXPECT_EQ(probe.status, c.status);
    EXPECT_EQ(probe.sent, c.sent);
    // Checked against the kernel as well, so a wrong flag cannot pass merely by agreeing with the
    // table.
    EXPECT_EQ(OutEchos() - before, c.sent ? 1 : 0);
  }
}

TEST_F(IcmpNetworkTest, UnresolvableNamesFailQuickly) {
  const Clock::time_point start = Clock::now();
  // The .invalid domain is reserved and never resolves, so the answer does not depend on the
  // network's names.
  EXPECT_EQ(ResolveHostAddress("name.invalid"), INADDR_NONE_VALUE);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

// Runs body in a child process that has become user and group 65534 with no
// supplementary groups and no capabilities; returns its exit code.
template <typename Body>
int AsUnprivilegedUser(Body body) {
  const pid_t child = fork();
  if (child == 0) {
    // The order counts: once the user id is given up, the process may no longer change its groups.
    // Setting the real, effective and saved ids together leaves no way back to root, and the
    // kernel then clears the effective and permitted capabilities.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0) {
      _exit(100);
    }
    // _exit skips the exit handlers and stdio flushing inherited from the parent, which would
    // otherwise run twice. Only the low eight bits survive, so body must return small numbers,
    // clear of 100 for a failed drop of privileges and 200 for a child that did not exit normally.
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

TEST_F(IcmpNetworkTest, AnOrdinaryUserProbesThroughAPingSocketWhereTheGroupRangeAllows) {
  // Done before the fork, while the process still has the right to write the setting.
  SetPingGroupRange("0 2147483647");
  const int result = AsUnprivilegedUser([this] {
    std::int32_t elapsed = -1;
    if (SendTimedProbe(SystemIcmpLibrary(), server, 56, true, elapsed) != IP_SUCCESS) {
      return 1;
    }
    // The conditions are tested left to right, so ReplyBuffer is dereferenced only after the probe
    // has returned 1 for a reply.
    if (SendFragmentProbe(SystemIcmpLibrary(), server,
                          static_cast<std::uint16_t>(narrow_mtu - 28)) != 1 ||
        GetLastError() != IP_SUCCESS || ReplyBuffer->Reply().Options.Ttl != 63 ||
        ReplyBuffer->Reply().Address != inet_addr(server.c_str())) {
      return 2;
    }
    if (SendFragmentProbe(SystemIcmpLibrary(), server, static_cast<std::uint16_t>(narrow_mtu)) !=
            0 ||
        GetLastError() != IP_PACKET_TOO_BIG) {
      return 3;
    }
    if (SendFragmentProbe(SystemIcmpLibrary(), server, 1473) != 0 ||
        GetLastError() != IP_PACKET_TOO_BIG) {
      return 7;
    }
    if (OptionsReachTheWire(server) != 0) {
      return 8;
    }
    if (SendTimedProbe(SystemIcmpLibrary(), unreachable, 56, true, elapsed) !=
        IP_DEST_HOST_UNREACHABLE) {
      return 4;
    }
    if (SendTimedProbe(SystemIcmpLibrary(), "198.18.1.255", 56, true, elapsed) !=
        IP_BAD_DESTINATION) {
      return 5;
    }
    if (SendTimedProbe(SystemIcmpLibrary(), server, 20000, true, elapsed) != IP_SUCCESS) {
      return 6;
    }
    return 0;
  });
  EXPECT_EQ(result, 0) << "1 reply, 2 DF reply, 3 too big, 4 unreachable, 5 broadcast, "
                          "6 fragmented, 7 too big for the client's link, 8 options";
}

TEST_F(IcmpNetworkTest, WithTheGroupRangeClosedAnOrdinaryUserGetsNoHandle) {
  // The range is not set here: the test relies on finding it closed.
  const int result = AsUnprivilegedUser([this] {
    std::int32_t elapsed = 4242;
    // 4242 is a marker: without a handle the probe must return -1 and leave the caller's time
    // untouched.
    if (SendTimedProbe(SystemIcmpLibrary(), server, 56, true, elapsed) != -1 || elapsed != 4242) {
      return 1;
    }
    // No reply buffer may be left behind, and the last error must give a reason.
    if (SendFragmentProbe(SystemIcmpLibrary(), server, 56) != -1 || ReplyBuffer != nullptr ||
        GetLastError() == 0) {
      return 2;
    }
    return 0;
  });
  EXPECT_EQ(result, 0) << "1 timed probe, 2 fragment probe";
}

}  // namespace
}  // namespace quarnel
