// Reading the targets file from disk (see BoundedFile): a regular file of
// at most 16 MiB.
#pragma once

#include <optional>
#include <string>

#include "exporter/TargetFile.h"

namespace quarnel::exporter {

inline constexpr std::size_t kLargestTargetsFile = 16 << 20;

struct TargetFileRead {
  std::optional<TargetList> list;
  std::string error;  // why there is no list
};

TargetFileRead ReadTargetsFile(const std::string& path, std::size_t largest = kLargestTargetsFile);

}  // namespace quarnel::exporter
