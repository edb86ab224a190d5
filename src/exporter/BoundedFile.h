// A file that the exporter reads at start and again on SIGHUP: a regular
// file only, opened without waiting (a FIFO or a device in its place is
// refused, never read), and read with a bound that holds whatever the file
// says of its size.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace quarnel::exporter {

struct FileText {
  std::optional<std::string> text;
  std::string error;  // why there is none
};

FileText ReadRegularFile(const std::string& path, std::size_t largest);

}  // namespace quarnel::exporter
