// Telling the user, before a measurement, that no echo can be sent yet.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "probe/library/IcmpApi.h"

namespace quarnel::cli {

// Opens one ICMP handle from `library` and closes it again. When none opens, the one line
// (no line end) that says how to allow it for `program` (empty: the running
// binary); otherwise nothing.
std::optional<std::string> SocketPermissionHint(IcmpLibrary& library, std::string_view program);
// That line, for a caller that already knows no socket opens.
std::string NoSocketHint(std::string_view program);

}  // namespace quarnel::cli
