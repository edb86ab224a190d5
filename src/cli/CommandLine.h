// What the user asked quarnel-cli to do, read from its arguments.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::cli {

// The benchmark's inputs start where the window's numeric edits start.
inline constexpr std::int32_t kDefaultSteps = 10;
inline constexpr std::int32_t kDefaultMaxPacketSize = 1024;

enum class Action { Mtu, Bench, Help, Version, UsageError };

struct CommandLine {
  Action action = Action::UsageError;
  std::string host;
  std::int32_t steps = kDefaultSteps;
  std::int32_t max_packet_size = kDefaultMaxPacketSize;
  std::string error;    // what was wrong, for Action::UsageError only
  std::string command;  // the command a usage error is of ("" where none)
};

// Reads the arguments that follow the program name. Never fails: wrong usage
// comes back as Action::UsageError with a message for the user.
CommandLine ParseCommandLine(std::span<const std::string_view> args);

}  // namespace quarnel::cli
