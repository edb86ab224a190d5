#include "cli/CommandLine.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

#include "cli/OptionRules.h"

namespace quarnel::cli {
namespace {

CommandLine Only(Action action) {
  CommandLine line;
  line.action = action;
  return line;
}

CommandLine Usage(std::string_view command, std::string error) {
  CommandLine line = Only(Action::UsageError);
  line.command = std::string(command);
  line.error = command.empty() ? std::move(error) : std::string(command) + ": " + error;
  return line;
}

// mtu and bench read HOST and bench's numbers by the same rules as path.
// The numbers are read as the window's numeric edits read them, but only
// text that such an edit could hold is taken: digits alone.
CommandLine ParseMeasurement(Action action, std::string_view command,
                             std::span<const std::string_view> args) {
  CommandLine line = Only(action);
  CLI::App app;
  ApplyOptionRules(app);
  app.add_option("HOST", line.host);
  std::optional<std::string> steps;
  std::optional<std::string> max;
  if (action == Action::Bench) {
    app.add_option("--steps", steps);
    app.add_option("--max", max);
  }
  if (auto error = ParseWithRules(app, args, line.host))
    return Usage(command, *error);
  constexpr std::int32_t kMost = std::numeric_limits<std::int32_t>::max();
  if (steps) {
    if (auto error = ReadNumber("--steps", *steps, 0, kMost, line.steps))
      return Usage(command, *error);
  }
  if (max) {
    if (auto error = ReadNumber("--max", *max, 0, kMost, line.max_packet_size))
      return Usage(command, *error);
  }
  return line;
}

}  // namespace

CommandLine ParseCommandLine(std::span<const std::string_view> args) {
  // Help and version win wherever they stand, as in most tools: whoever
  // types them wants that answer and not a measurement.
  if (AsksForHelp(args))
    return Only(Action::Help);
  const auto end = std::find(args.begin(), args.end(), std::string_view("--"));
  if (std::find(args.begin(), end, std::string_view("--version")) != end)
    return Only(Action::Version);
  if (args.empty())
    return Usage({}, "missing command (mtu, bench or path)");
  const std::string_view command = args.front();
  if (command == "mtu")
    return ParseMeasurement(Action::Mtu, command, args.subspan(1));
  if (command == "bench")
    return ParseMeasurement(Action::Bench, command, args.subspan(1));
  return Usage({}, "unknown command '" + std::string(command) + "'");
}

}  // namespace quarnel::cli
