#include "prober/Privileges.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// The kernel's own calls, not a library's: the prober is started for every
// run that needs it, and loading one more shared library costs more than the
// handful of calls made here.
namespace quarnel::prober {
namespace {

// The three sets as the kernel's third version of the interface holds them:
// two 32-bit words each.
struct CapabilitySets {
  __user_cap_data_struct words[_LINUX_CAPABILITY_U32S_3]{};

  bool Empty() const {
    for (const auto& word : words) {
      if (word.effective != 0 || word.permitted != 0 || word.inheritable != 0) {
        return false;
      }
    }
    return true;
  }
  bool Effective(int cap) const {
    const auto index = static_cast<std::size_t>(CAP_TO_INDEX(cap));
    return index < _LINUX_CAPABILITY_U32S_3 && (words[index].effective & CAP_TO_MASK(cap)) != 0;
  }
};

bool ReadSets(CapabilitySets& sets) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capget, &header, sets.words) == 0;
}

bool WriteSets(const CapabilitySets& sets) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return ::syscall(SYS_capset, &header, sets.words) == 0;
}

std::string Failed(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

bool DropEveryPrivilege(std::string& why) {
  CapabilitySets held;
  if (!ReadSets(held)) {
    why = Failed("reading the capabilities");
    return false;
  }
  // Only a process holding CAP_SETPCAP (root) may shrink its bounding set;
  // for anyone else the other sets are empty and nothing can raise them, so
  // the calls are spared. The kernel ends the list with EINVAL.
  if (held.Effective(CAP_SETPCAP)) {
    for (int cap = 0;; ++cap) {
      if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
        if (errno == EINVAL) {
          break;
        }
        why = Failed("dropping the bounding set");
        return false;
      }
    }
  }
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
    why = Failed("clearing the ambient capabilities");
    return false;
  }
  if (!WriteSets(CapabilitySets{})) {
    why = Failed("dropping the capabilities");
    return false;
  }
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    why = Failed("setting no_new_privs");
    return false;
  }
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    why = Failed("making the process undumpable");
    return false;
  }

  // Read back rather than trusted.
  CapabilitySets after;
  if (!ReadSets(after) || !after.Empty()) {
    why = "capabilities remain after dropping them";
    return false;
  }
  // No ambient capability can remain: the kernel keeps the ambient set
  // within both the permitted and the inheritable one, both empty now, so
  // asking for each of them would only cost a call apiece.
  if (::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1) {
    why = "no_new_privs did not stick";
    return false;
  }
  return true;
}

}  // namespace quarnel::prober
