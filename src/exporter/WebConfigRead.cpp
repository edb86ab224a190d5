#include "exporter/WebConfigRead.h"

#include "exporter/BoundedFile.h"

namespace quarnel::exporter {
namespace {

constexpr std::size_t kLargestWebConfig = 1 << 20;

}  // namespace

WebConfigRead ReadWebConfigFile(const std::string& path) {
  const FileText file = ReadRegularFile(path, kLargestWebConfig);
  if (!file.text)
    return {std::nullopt, file.error};
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  ParsedWebConfig parsed = ParseWebConfig(*file.text, folder);
  return {std::move(parsed.config), std::move(parsed.error)};
}

}  // namespace quarnel::exporter
