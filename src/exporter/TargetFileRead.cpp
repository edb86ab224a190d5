/*
 * Joins the bounded read to the parser: a failed read passes its error on, bad lines do not.
 */
#include "exporter/TargetFileRead.h"

#include "exporter/BoundedFile.h"

namespace quarnel::exporter {

TargetFileRead ReadTargetsFile(const std::string& path, std::size_t largest) {
  const FileText file = ReadRegularFile(path, largest);
  if (!file.text)
    return {std::nullopt, file.error};
  return {ParseTargets(*file.text), {}};
}

}  // namespace quarnel::exporter
