#include "cli/CommandLine.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "cli/OptionRules.h"

#include "rules/IntegerText.h"
#include "rules/ProberPath.h"

namespace quarnel::cli {
namespace {

CommandLine Only(Action action) {
  CommandLine line;
  line.action = action;
  return line;
}

CommandLine Usage(std::string error) {
  CommandLine line = Only(Action::UsageError);
  line.error = std::move(error);
  return line;
}

bool IsDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The numbers are read the way the window's numeric edits read them, but only
// text that such an edit could hold is taken: digits alone. A digit string
// beyond the 32-bit range would read as 0 there; here that silent 0 would start
// a different run than the one asked for, so it is refused instead.
std::optional<std::string> ReadNumber(std::string_view option, std::string_view text,
                                      std::int32_t& value) {
  const std::string name(option);
  if (text.empty())
    return name + " needs a number, got an empty text";
  if (!IsDigits(text)) {
    return name + " takes digits only (0-9), got '" + std::string(text) + "'";
  }
  const std::int32_t read = IntegerFromText(text);
  if (read == 0 && text.find_first_not_of('0') != std::string_view::npos) {
    return name + " is too large: '" + std::string(text) + "' (at most 2147483647)";
  }
  value = read;
  return std::nullopt;
}

// mtu and bench read HOST and bench's numbers through the same parser as
// path. The numbers are taken as text and read by ReadNumber, so that each
// refusal says what was wrong with the text given.
CommandLine ParseMeasurement(Action action, std::string_view command,
                             std::span<const std::string_view> args) {
  CommandLine line = Only(action);
  CLI::App app;
  ApplyOptionRules(app);
  app.set_help_flag();
  app.add_option("HOST", line.host);
  std::optional<std::string> steps;
  std::optional<std::string> max;
  if (action == Action::Bench) {
    app.add_option("--steps", steps);
    app.add_option("--max", max);
  }
  try {
    ParseArguments(app, args);
  } catch (const CLI::ArgumentMismatch& error) {
    // The one mismatch these options can have: no value after the name.
    // CLI11 names the option before a colon; "--max=" also comes here.
    const std::string what = error.what();
    const std::string name = what.substr(0, what.find(':'));
    const bool empty = std::find(args.begin(), args.end(), name + "=") != args.end();
    return Usage(name + (empty ? " needs a number, got an empty text" : " needs a number"));
  } catch (const CLI::ParseError& error) {
    return Usage(std::string(command) + ": " + error.what());
  }
  if (auto error = ArgumentError(app, line.host))
    return Usage(std::string(command) + ": " + *error);
  if (steps) {
    if (auto error = ReadNumber("--steps", *steps, line.steps))
      return Usage(*error);
  }
  if (max) {
    if (auto error = ReadNumber("--max", *max, line.max_packet_size))
      return Usage(*error);
  }
  return line;
}

}  // namespace

CommandLine ParseCommandLine(std::span<const std::string_view> args) {
  // Help and version win wherever they stand, as in most tools: whoever
  // types them wants that answer and not a measurement.
  for (std::string_view arg : args) {
    if (arg == "--help" || arg == "-h")
      return Only(Action::Help);
    if (arg == "--version")
      return Only(Action::Version);
  }
  if (args.empty())
    return Usage("missing command (mtu, bench or path)");
  const std::string_view command = args.front();
  if (command == "mtu")
    return ParseMeasurement(Action::Mtu, command, args.subspan(1));
  if (command == "bench")
    return ParseMeasurement(Action::Bench, command, args.subspan(1));
  return Usage("unknown command '" + std::string(command) + "'");
}

std::string UsageText() {
  return "Usage: quarnel-cli mtu HOST\n"
         "       quarnel-cli bench HOST [--steps N] [--max BYTES]\n"
         "       quarnel-cli path HOST [-4|-6] [--json] [--timeout MS]\n"
         "       quarnel-cli --help | --version\n";
}

std::string HelpText() {
  return UsageText() +
         "\n"
         "Measures the IPv4 or IPv6 path to HOST (a host name, a dotted or an IPv6 address)\n"
         "with ICMP echoes.\n"
         "\n"
         "Commands:\n"
         "  mtu HOST     find the largest echo payload that passes with the don't-fragment\n"
         "               flag set, by a binary search from 1500 down to 64 bytes, and\n"
         "               advise the MTU to configure (payload + 28, over IPv6 + 48).\n"
         "               Columns: Size, Action, Result.\n"
         "  bench HOST   send N timed echoes of growing size (fragmentation allowed):\n"
         "               step k sends k * (BYTES div N) bytes. Then the totals.\n"
         "               Columns: #, Size, Time (ms), Throughput, Status.\n"
         "               Ctrl+C stops after the echo under way.\n"
         "  path HOST    diagnose the path, IPv4 or IPv6: the MTU to use, the hop where it\n"
         "               narrows, black holes, the TCP MSS and tunnel MTUs; plain words\n"
         "               or --json. See 'quarnel-cli path --help'.\n"
         "\n"
         "Options of bench:\n"
         "  --steps N      number of echoes, digits only (default 10)\n"
         "  --max BYTES    largest payload, digits only (default 1024)\n"
         "\n"
         "Rows are tab-separated, one per echo, printed as each echo returns. On stderr:\n"
         "the address HOST resolves to (unless HOST is that address spelled out), and a\n"
         "reply that came from another address than the one probed.\n"
         "\n"
         "Exit status: 0 done (mtu: the search converged), 1 mtu ended on Error or no\n"
         "bench echo succeeded, 2 wrong usage, 3 stdout could not be written,\n"
         "130 stopped by Ctrl+C, 143 by SIGTERM (mtu at once, bench after the echo under way).\n"
         "\n"
         "ICMP sockets need net.ipv4.ping_group_range to include your group, or root,\n"
         "or else the prober " +
         std::string(InstalledProberPath()) +
         "\n"
         "with cap_net_raw, as the package installs it. quarnel-cli itself holds no\n"
         "capability: the prober opens its sockets, drops every privilege, and sends\n"
         "the echoes for it (as ping lets a user: 500 a second, unless the administrator\n"
         "grants more in its limits file; QUARNEL_PROBER names another prober).\n";
}

}  // namespace quarnel::cli
