// Log lines on stderr, in the logfmt that Prometheus' own programs write:
//   ts=2026-05-01T12:00:00.000Z level=info msg="listening" address=:9872
// or, with --log.format json, one JSON object a line:
//   {"ts":"2026-05-01T12:00:00.000Z","level":"info","msg":"listening","address":":9872"}
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace quarnel::exporter {

enum class LogLevel { kDebug, kInfo, kWarn, kError };
enum class LogFormat { kLogfmt, kJson };

void SetLogLevel(LogLevel level);
void SetLogFormat(LogFormat format);
bool LogEnabled(LogLevel level);
// One line; the message and each value are quoted where they need it, and
// what is not valid UTF-8 is written as U+FFFD.
void Log(LogLevel level, std::string_view message,
         std::initializer_list<std::pair<std::string_view, std::string_view>> fields = {});

}  // namespace quarnel::exporter
