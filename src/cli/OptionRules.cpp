#include "cli/OptionRules.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "rules/IntegerText.h"

namespace quarnel::cli {
namespace {

constexpr std::string_view kEndOfOptions = "--";

// What is wrong with "--name=value" that CLI11 would not say as plainly: a
// value given to a flag, or none to an option that takes one (CLI11 would
// take the next argument, HOST included).
std::optional<std::string> WrongValue(const CLI::App& app, std::string_view arg) {
  const auto sign = arg.find('=');
  if (!arg.starts_with("--") || sign == std::string_view::npos)
    return std::nullopt;
  const std::string name(arg.substr(0, sign));
  const std::string value(arg.substr(sign + 1));
  const CLI::Option* option = app.get_option_no_throw(name);
  if (option == nullptr)
    return std::nullopt;
  if (option->get_expected_min() == 0)
    return name + " takes no value, got '" + value + "'";
  if (value.empty())
    return name + " needs a number, got an empty text";
  return std::nullopt;
}

// The option that a CLI11 message names before its first colon.
std::string NamedOption(const std::string& what) {
  return what.substr(0, what.find(':'));
}

}  // namespace

void ApplyOptionRules(CLI::App& app) {
  // Left-overs are collected rather than thrown, so that an unknown option is
  // named as one even where a required HOST is missing too.
  app.allow_extras();
  app.set_help_flag();
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.option_defaults()->disable_flag_override();
}

bool AsksForHelp(std::span<const std::string_view> args) {
  const auto end = std::find(args.begin(), args.end(), kEndOfOptions);
  return std::any_of(args.begin(), end,
                     [](std::string_view arg) { return arg == "--help" || arg == "-h"; });
}

std::optional<std::string> ParseWithRules(CLI::App& app, std::span<const std::string_view> args,
                                          std::string& host) {
  const auto end = std::find(args.begin(), args.end(), kEndOfOptions);
  const std::span<const std::string_view> options(args.begin(), end);
  const std::span<const std::string_view> after =
      end == args.end() ? std::span<const std::string_view>{} : std::span(end + 1, args.end());
  // CLI11 would take the next argument as the value, HOST included.
  for (std::string_view arg : options) {
    if (auto error = WrongValue(app, arg))
      return error;
  }
  try {
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(options.rbegin(), options.rend());
    app.parse(reversed);
  } catch (const CLI::ArgumentMismatch& error) {
    // The one mismatch left: an option of a number given none at the end.
    return NamedOption(error.what()) + " needs a number";
  } catch (const CLI::ParseError& error) {
    return std::string(error.what());
  }
  std::vector<std::string> left = app.remaining();
  for (const std::string& arg : left) {
    if (arg.size() > 1 && arg.front() == '-')
      return "unknown option '" + arg + "'";
  }
  bool has_host = app.count("HOST") != 0;
  for (std::string_view arg : after) {
    if (has_host)
      left.emplace_back(arg);
    else
      host = std::string(arg);
    has_host = true;
  }
  if (!left.empty())
    return "takes one HOST, got also '" + left.front() + "'";
  if (!has_host)
    return "needs a HOST";
  if (host.empty())
    return "HOST is empty";
  return std::nullopt;
}

std::optional<std::string> ReadNumber(std::string_view option, std::string_view text,
                                      std::int32_t least, std::int32_t most, std::int32_t& value) {
  const std::string name(option);
  if (text.empty())
    return name + " needs a number, got an empty text";
  if (!IsDecimalDigits(text))
    return name + " takes digits only (0-9), got '" + std::string(text) + "'";
  // Digits beyond the 32-bit range read as 0, which would start another run
  // than the one asked for.
  const std::int32_t read = IntegerFromText(text);
  const bool beyond = read == 0 && text.find_first_not_of('0') != std::string_view::npos;
  if (beyond || read < least || read > most) {
    return name + " takes a number from " + std::to_string(least) + " to " + std::to_string(most) +
           ", got '" + std::string(text) + "'";
  }
  value = read;
  return std::nullopt;
}

}  // namespace quarnel::cli
