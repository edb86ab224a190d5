// The rules that every quarnel-cli command reads its arguments by, over
// CLI11: an option given twice takes its last value, and whatever the parser
// did not take is reported the same way by every command (an unknown option
// by its name, a second HOST as such).
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::cli {

// Sets the shared rules on a command's parser before its options are added.
void ApplyOptionRules(CLI::App& app);

// Parses `args` (as given, first first). Throws what CLI11 throws.
void ParseArguments(CLI::App& app, std::span<const std::string_view> args);

// What is wrong with the arguments once parsed, worded for the user after
// the command's name, or nothing: an argument left over (an unknown option
// by its name, a second HOST), then a HOST missing or empty.
std::optional<std::string> ArgumentError(const CLI::App& app, const std::string& host);

}  // namespace quarnel::cli
