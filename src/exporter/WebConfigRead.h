// Reading --web.config.file from disk, as the targets file is read: a
// regular file only, with a bound.
#pragma once

#include <optional>
#include <string>

#include "exporter/WebConfig.h"

namespace quarnel::exporter {

struct WebConfigRead {
  std::optional<WebConfig> config;
  std::string error;
};

WebConfigRead ReadWebConfigFile(const std::string& path);

}  // namespace quarnel::exporter
