// The rules that every quarnel-cli command reads its arguments by, over
// CLI11: "--" ends the options, an option given twice takes its last value,
// and every fault is worded the same way by every command (an unknown
// option by its name, a second HOST as such, a number by what is wrong with
// its text).
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::cli {

// Sets the shared rules on a command's parser before its options are added.
// Its options of numbers are to be added as text and read by ReadNumber();
// its flags take no value.
void ApplyOptionRules(CLI::App& app);

// Whether `args` ask for the help: -h or --help anywhere before a "--".
bool AsksForHelp(std::span<const std::string_view> args);

// Parses `args` (as given, first first) with `app`, whose one positional is
// HOST, stored in `host`; whatever follows a "--" is HOST too. Returns what
// is wrong, worded for the user after the command's name, or nothing.
std::optional<std::string> ParseWithRules(CLI::App& app, std::span<const std::string_view> args,
                                          std::string& host);

// Reads `text`, given to `option`, as a whole number from `least` to `most`
// into `value`: decimal digits alone (leading zeros are fine). Returns what
// is wrong with the text, or nothing.
std::optional<std::string> ReadNumber(std::string_view option, std::string_view text,
                                      std::int32_t least, std::int32_t most, std::int32_t& value);

}  // namespace quarnel::cli
