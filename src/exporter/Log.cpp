/*
 * Builds one complete log line in memory and writes it to stderr under a lock, so that lines of
 * several threads do not mix. Log drops a message below the threshold before it formats anything,
 * stamps the rest in UTC with milliseconds, and hands the text to the JSON library or to
 * AppendValue. Level and format are process-wide and may be changed while other threads log.
 */
#include "exporter/Log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>

#include "exporter/TextChecks.h"

namespace quarnel::exporter {
namespace {

std::atomic<LogLevel> threshold{LogLevel::kInfo};
std::atomic<LogFormat> format{LogFormat::kLogfmt};
std::mutex output;

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "debug";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kWarn:
      return "warn";
    case LogLevel::kError:
      return "error";
  }
  return "info";
}

// A value as logfmt wants it: bare when it is one plain word, else quoted,
// with quotes, backslashes and control characters escaped (a target name
// comes from outside and must not forge a line of its own).
void AppendValue(std::string& line, std::string_view value) {
  if (!IsValidUtf8(value)) {
    // Each byte of the text that is not ASCII is written as U+FFFD.
    std::string clean;
    for (const char c : value) {
      if (static_cast<unsigned char>(c) < 0x80)
        clean += c;
      else
        clean += "\xef\xbf\xbd";
    }
    // The replaced text is valid UTF-8, so this call goes one level deep and no further.
    AppendValue(line, clean);
    return;
  }
  // An empty value is not plain: it is written as "", so that the key is not left without a value.
  bool plain = !value.empty();
  for (const char c : value)
    plain = plain && c > ' ' && c != '"' && c != '=' && c != '\\' && c != 0x7f;
  if (plain) {
    line += value;
    return;
  }
  line += '"';
  for (const char c : value) {
    if (c == '"' || c == '\\') {
      line += '\\';
      line += c;
    } else if (static_cast<unsigned char>(c) < ' ' || c == 0x7f) {
      char escaped[8];
      // A newline becomes the four characters \x0a, which keeps the record on one line.
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
      line += escaped;
    } else {
      line += c;
    }
  }
  line += '"';
}

}  // namespace

void SetLogFormat(LogFormat chosen) {
  format = chosen;
}

void SetLogLevel(LogLevel level) {
  threshold = level;
}

bool LogEnabled(LogLevel level) {
  // Compares by the order of the enumerators, so a new level has to be placed by its severity.
  return level >= threshold.load();
}

void Log(LogLevel level, std::string_view message,
         std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  if (!LogEnabled(level))
    return;
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(millis));

  std::string line;
  if (format.load() == LogFormat::kJson) {
    nlohmann::ordered_json object;
    object["ts"] = std::string(stamp) + fraction;
    object["level"] = LevelName(level);
    object["msg"] = std::string(message);
    for (const auto& [key, value] : fields)
      object[std::string(key)] = std::string(value);
    // The indent of -1 keeps the object on one line, and the replace handler puts U+FFFD for
    // invalid UTF-8 where dump would otherwise throw.
    line = object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } else {
    line = "ts=";
    line += stamp;
    line += fraction;
    line += " level=";
    line += LevelName(level);
    line += " msg=";
    AppendValue(line, message);
    for (const auto& [key, value] : fields) {
      line += ' ';
      line += key;
      line += '=';
      AppendValue(line, value);
    }
  }
  line += '\n';
  // Taken only for the write; the line is already whole, newline included.
  const std::lock_guard lock(output);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace quarnel::exporter
