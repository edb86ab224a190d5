#include "cli/OptionRules.h"

#include <vector>

namespace quarnel::cli {

void ApplyOptionRules(CLI::App& app) {
  // Left-overs are collected rather than thrown, so that an unknown option is
  // named as one even where a required HOST is missing too.
  app.allow_extras();
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

void ParseArguments(CLI::App& app, std::span<const std::string_view> args) {
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  app.parse(reversed);
}

std::optional<std::string> ArgumentError(const CLI::App& app, const std::string& host) {
  const std::vector<std::string> left = app.remaining();
  for (const std::string& arg : left) {
    if (arg.size() > 1 && arg.front() == '-')
      return "unknown option '" + arg + "'";
  }
  if (!left.empty())
    return "takes one HOST, got also '" + left.front() + "'";
  if (app.count("HOST") == 0)
    return "needs a HOST";
  if (host.empty())
    return "HOST is empty";
  return std::nullopt;
}

}  // namespace quarnel::cli
