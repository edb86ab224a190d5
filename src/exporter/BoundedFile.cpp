#include "exporter/BoundedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "probe/socket/UniqueFd.h"

namespace quarnel::exporter {

FileText ReadRegularFile(const std::string& path, std::size_t largest) {
  // Non-blocking, so that a FIFO opens at once (and is then refused) rather
  // than wait for a writer that may never come.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file)
    return {std::nullopt, std::strerror(errno)};
  struct stat status {};
  if (::fstat(file.get(), &status) != 0)
    return {std::nullopt, std::strerror(errno)};
  if (S_ISDIR(status.st_mode))
    return {std::nullopt, "it is a directory"};
  if (!S_ISREG(status.st_mode))
    return {std::nullopt, "it is not a regular file"};
  // The size that stat gives is not trusted (a file may grow while it is
  // read, and /proc's say 0): the bound is on what is read.
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return {std::nullopt, std::strerror(errno)};
    }
    if (got == 0)
      break;
    if (text.size() + static_cast<std::size_t>(got) > largest)
      return {std::nullopt, "it is larger than " + std::to_string(largest >> 20) + " MiB"};
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return {std::move(text), {}};
}

}  // namespace quarnel::exporter
