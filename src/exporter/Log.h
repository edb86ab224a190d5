// Log lines on stderr, in the logfmt that Prometheus' own programs write:
//   ts=2026-05-01T12:00:00.000Z level=info msg="listening" address=:9872
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace quarnel::exporter {

enum class LogLevel { kDebug, kInfo, kWarn, kError };

void SetLogLevel(LogLevel level);
bool LogEnabled(LogLevel level);
// One line; the message and each value are quoted where they need it.
void Log(LogLevel level, std::string_view message,
         std::initializer_list<std::pair<std::string_view, std::string_view>> fields = {});

}  // namespace quarnel::exporter
