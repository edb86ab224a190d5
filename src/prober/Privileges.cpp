#include "prober/Privileges.h"

#include <sys/capability.h>
#include <sys/prctl.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace quarnel::prober {
namespace {

struct CapFree {
  void operator()(cap_t caps) const { cap_free(caps); }
};
using Caps = std::unique_ptr<std::remove_pointer_t<cap_t>, CapFree>;

std::string Failed(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

bool DropEveryPrivilege(std::string& why) {
  // Only a process holding CAP_SETPCAP (root) may shrink its bounding set;
  // for anyone else the other sets are empty and nothing can raise them.
  for (cap_value_t cap = 0; CAP_IS_SUPPORTED(cap); ++cap) {
    cap_drop_bound(cap);
  }
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
    why = Failed("clearing the ambient capabilities");
    return false;
  }
  const Caps none(cap_init());
  if (!none || cap_set_proc(none.get()) != 0) {
    why = Failed("dropping the capabilities");
    return false;
  }
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    why = Failed("setting no_new_privs");
    return false;
  }
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    why = Failed("making the process undumpable");
    return false;
  }

  const Caps held(cap_get_proc());
  if (!held || cap_compare(held.get(), none.get()) != 0) {
    why = "capabilities remain after dropping them";
    return false;
  }
  for (cap_value_t cap = 0; CAP_IS_SUPPORTED(cap); ++cap) {
    if (cap_get_ambient(cap) > 0) {
      why = "an ambient capability remains";
      return false;
    }
  }
  if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1) {
    why = "no_new_privs did not stick";
    return false;
  }
  return true;
}

}  // namespace quarnel::prober
