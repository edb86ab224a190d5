#include "rules/StandardDescriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace quarnel {

bool OpenClosedStandardDescriptors() {
  // One look at all three: poll marks a closed descriptor POLLNVAL and waits
  // for nothing with a timeout of 0.
  pollfd standard[3] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
  while (::poll(standard, 3, 0) < 0) {
    if (errno != EINTR && errno != EAGAIN) {
      return false;
    }
  }
  for (int fd = 0; fd <= 2; ++fd) {
    if ((standard[fd].revents & POLLNVAL) == 0) {
      continue;
    }
    // The lowest free number: this one, as those below it are open.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (opened < 0) {
      return false;
    }
    if (opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  return true;
}

}  // namespace quarnel
