// Whether this process is a forked child of the one that set an engine up: a
// child must neither read its parent's sockets (it would take its parent's
// replies, and keep its parent's privileges) nor speak for its parent's
// prober. A fork handler counts the forks, so that asking costs no system
// call; a child made without the C library's fork (a raw clone) goes
// unnoticed, and such a child only ever runs exec.
#pragma once

namespace quarnel {

class ForkWatch {
 public:
  ForkWatch();
  // A fork has come since the construction or the last Rebase, and this is
  // the child.
  bool Forked() const;
  // The engine has let go of what it inherited: from now on it is this
  // process's own.
  void Rebase();

 private:
  unsigned generation_;
};

}  // namespace quarnel
