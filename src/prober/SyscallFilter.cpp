#include "prober/SyscallFilter.h"

#include <netinet/in.h>
#include <seccomp.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace quarnel::prober {
namespace {

struct ContextRelease {
  void operator()(scmp_filter_ctx context) const { seccomp_release(context); }
};
using Context = std::unique_ptr<void, ContextRelease>;

// What serving needs: the client's pipe and the echo sockets (read, write,
// poll, recvmsg, sendto, sendmsg for an echo that carries its request for a
// transmit stamp, the per-send options), the clock, memory, and the
// way out. Reading a route's source address for an ICMPv6 error opens and
// connects a datagram socket of the family (see the rule below).
constexpr int kAllowed[] = {
    SCMP_SYS(read),
    SCMP_SYS(write),
    SCMP_SYS(poll),
    SCMP_SYS(ppoll),
    SCMP_SYS(recvmsg),
    SCMP_SYS(recvfrom),
    SCMP_SYS(sendto),
    SCMP_SYS(sendmsg),
    SCMP_SYS(setsockopt),
    SCMP_SYS(getsockopt),
    SCMP_SYS(connect),
    SCMP_SYS(getsockname),
    SCMP_SYS(close),
    SCMP_SYS(clock_gettime),
    SCMP_SYS(gettimeofday),
    SCMP_SYS(getrandom),
    SCMP_SYS(brk),
    SCMP_SYS(mmap),
    SCMP_SYS(munmap),
    SCMP_SYS(mremap),
    SCMP_SYS(madvise),
    SCMP_SYS(futex),
    SCMP_SYS(getpid),
    SCMP_SYS(rt_sigreturn),
    SCMP_SYS(rt_sigprocmask),
    SCMP_SYS(restart_syscall),
    SCMP_SYS(exit),
    SCMP_SYS(exit_group),
};

// Under the sanitizers the runtime makes calls of its own at any time (its
// checks of memory, its leak search at exit), which no list of ours can
// know: there a call off the list is logged, not fatal. Every other build
// kills the process.
#ifdef QUARNEL_SECCOMP_LOG_ONLY
constexpr std::uint32_t kOffTheList = SCMP_ACT_LOG;
#else
constexpr std::uint32_t kOffTheList = SCMP_ACT_KILL_PROCESS;
#endif

}  // namespace

bool InstallSyscallFilter(std::string& why) {
  const Context context(seccomp_init(kOffTheList));
  if (!context) {
    why = "seccomp_init failed";
    return false;
  }
  int result = 0;
  for (const int call : kAllowed) {
    if (result == 0) {
      result = seccomp_rule_add(context.get(), SCMP_ACT_ALLOW, call, 0);
    }
  }
  // Only the datagram socket that looks a route up: the prober opens no
  // other after its start.
  for (const int family : {AF_INET, AF_INET6}) {
    if (result == 0) {
      result = seccomp_rule_add(context.get(), SCMP_ACT_ALLOW, SCMP_SYS(socket), 3,
                                SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(family)),
                                SCMP_A1(SCMP_CMP_EQ, SOCK_DGRAM | SOCK_CLOEXEC),
                                SCMP_A2(SCMP_CMP_EQ, 0));
    }
  }
  if (result == 0) {
    result = seccomp_load(context.get());
  }
  if (result != 0) {
    why = std::string("seccomp: ") + std::strerror(-result);
    return false;
  }
  return true;
}

}  // namespace quarnel::prober
