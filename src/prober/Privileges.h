// Giving up every privilege once the prober's sockets are open.
#pragma once

#include <string>

namespace quarnel::prober {

// Drops every capability (effective, permitted, inheritable, ambient, and
// the bounding set where the process may change it), sets no_new_privs and
// makes the process undumpable, so that its owner cannot attach to it and
// use its raw sockets. Then reads the sets back: false, with the reason in
// `why`, unless all of them are empty.
bool DropEveryPrivilege(std::string& why);

}  // namespace quarnel::prober
